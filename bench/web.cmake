# The web shell answering a page call while a crowd of idle connections is held open.
if(TARGET tdr_shell_web)
  add_executable(web_bench ${CMAKE_CURRENT_SOURCE_DIR}/web_bench.cpp)
  target_link_libraries(web_bench PRIVATE tdr_shell_web)
endif()
