# The product's window with its page, measuring itself: how long the Extract view takes from its
# listing request to a usable root and to the whole tree (bench/window-page.mjs runs it).
if(TARGET tdr_shell_gtk AND TARGET tdr_page_frontend)
  add_executable(tdr-window-bench ${CMAKE_CURRENT_SOURCE_DIR}/window_bench_main.cpp)
  target_link_libraries(tdr-window-bench PRIVATE tdr_shell_gtk tdr_page_frontend)
endif()
if(TARGET tdr-window-bench)
  set_target_properties(tdr-window-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
