# bench_library: liblzma's and libzstd's own streaming decoders against
# ours on the LZMA, XZ and Zstandard members of one archive.
add_executable(bench_library ${CMAKE_CURRENT_LIST_DIR}/bench_library.cpp)
target_compile_options(bench_library PRIVATE ${ORTEX_WARNINGS})
target_link_libraries(bench_library PRIVATE ortex_core)
