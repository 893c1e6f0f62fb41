# CRC-32 throughput: ours (folding where available, and slicing alone)
# against zlib's crc32 over the same buffer.
find_package(ZLIB REQUIRED)
add_executable(bench_crc32 ${CMAKE_CURRENT_LIST_DIR}/bench_crc32.cpp)
target_compile_options(bench_crc32 PRIVATE ${ORTEX_WARNINGS})
target_link_libraries(bench_crc32 PRIVATE ortex_core ZLIB::ZLIB)
