# Central directory reading: entries per second over a large archive.
add_executable(bench_central_reader ${CMAKE_CURRENT_LIST_DIR}/bench_central_reader.cpp)
target_link_libraries(bench_central_reader PRIVATE ortex_core)
