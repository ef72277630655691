# The engine's listing, parsing and compress benchmarks against the installed 7zz.
add_executable(engine_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE tdr_core benchmark::benchmark)
