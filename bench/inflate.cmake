# bench_inflate: our inflate against zlib and libdeflate on the deflated
# members of one archive (decode plus CRC-32).
find_package(ZLIB REQUIRED)
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
add_executable(bench_inflate ${CMAKE_CURRENT_LIST_DIR}/bench_inflate.cpp)
target_compile_options(bench_inflate PRIVATE ${ORTEX_WARNINGS})
target_include_directories(bench_inflate PRIVATE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(bench_inflate PRIVATE ortex_core ZLIB::ZLIB ${LIBDEFLATE_LIBRARY})
