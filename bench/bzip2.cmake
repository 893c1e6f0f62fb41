# bench_bzip2: libbz2 alone on the bzip2 members of one archive, in memory,
# the floor that ortex -t on the same archive is measured against.
add_executable(bench_bzip2 ${CMAKE_CURRENT_LIST_DIR}/bench_bzip2.cpp)
target_compile_options(bench_bzip2 PRIVATE ${ORTEX_WARNINGS})
target_include_directories(bench_bzip2 PRIVATE ${BZIP2_INCLUDE_DIR})
target_link_libraries(bench_bzip2 PRIVATE ${BZIP2_LIBRARY})
