# A long compress followed through its events: events per second per task, and what following
# costs against the archiver's own work.
add_executable(live_bench ${CMAKE_CURRENT_SOURCE_DIR}/live_bench.cpp)
target_link_libraries(live_bench PRIVATE tdr_core)
