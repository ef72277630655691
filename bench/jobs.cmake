# Extract and compress jobs end to end against the bundled archiver alone.
add_executable(jobs_bench ${CMAKE_CURRENT_SOURCE_DIR}/jobs_bench.cpp)
target_link_libraries(jobs_bench PRIVATE tdr_core)
target_compile_definitions(jobs_bench PRIVATE TDR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
