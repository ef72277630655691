# The process runner's tests. The fake engine is a small program that stands in for the
# archiver; tests link it into a temporary engine folder as the archiver's file name.
add_executable(fake_engine ${CMAKE_CURRENT_SOURCE_DIR}/fake_engine.cpp)

tdr_test(runner_test SOURCES runner_progress_test.cpp runner_command_line_test.cpp
                             runner_locate_test.cpp)
tdr_test(runner_process_test SOURCES runner_process_test.cpp LABELS concurrency)
target_compile_definitions(runner_process_test PRIVATE TDR_FAKE_ENGINE="$<TARGET_FILE:fake_engine>")
add_dependencies(runner_process_test fake_engine)
tdr_test(runner_pipe_test SOURCES runner_pipe_test.cpp LABELS concurrency)
target_compile_definitions(runner_pipe_test PRIVATE TDR_FAKE_ENGINE="$<TARGET_FILE:fake_engine>")
add_dependencies(runner_pipe_test fake_engine)
