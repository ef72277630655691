# run7z draining a large output from the fake engine, against cat draining the same bytes.
add_executable(runner_fake_engine ${CMAKE_SOURCE_DIR}/tests/engine/run/fake_engine.cpp)
add_executable(runner_bench ${CMAKE_CURRENT_SOURCE_DIR}/runner_bench.cpp)
target_link_libraries(runner_bench PRIVATE tdr_core)
target_compile_definitions(runner_bench PRIVATE TDR_FAKE_ENGINE="$<TARGET_FILE:runner_fake_engine>")
add_dependencies(runner_bench runner_fake_engine)
