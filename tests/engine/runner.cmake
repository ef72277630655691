# The process runner's tests (the fake engine is made in CMakeLists.txt).
tdr_test(runner_test SOURCES runner_progress_test.cpp runner_command_line_test.cpp
                             runner_locate_test.cpp)
tdr_test(runner_process_test SOURCES runner_process_test.cpp LABELS concurrency)
target_compile_definitions(runner_process_test PRIVATE TDR_FAKE_ENGINE="$<TARGET_FILE:fake_engine>")
add_dependencies(runner_process_test fake_engine)
