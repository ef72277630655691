# A book of passwords tried in parallel against one archiver run per candidate in sequence.
pkg_check_modules(BENCH_CRYPTO IMPORTED_TARGET libcrypto)
if(BENCH_CRYPTO_FOUND)
  add_executable(password_bench ${CMAKE_CURRENT_SOURCE_DIR}/password_bench.cpp)
  target_link_libraries(password_bench PRIVATE tdr_core PkgConfig::BENCH_CRYPTO)
  target_compile_definitions(password_bench PRIVATE TDR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(password_bench PRIVATE ${CMAKE_SOURCE_DIR})
endif()
