# Listing a big archive through the web shell against the archiver alone, with peak memory.
if(TARGET tdr_shell_web)
  add_executable(listing_bench ${CMAKE_CURRENT_SOURCE_DIR}/listing_bench.cpp)
  target_link_libraries(listing_bench PRIVATE tdr_shell_web)
endif()
