# The reading-and-CRC floor that `ortex -t` of a stored member is held to.
add_executable(read_crc ${CMAKE_CURRENT_LIST_DIR}/read_crc.cpp)
target_compile_options(read_crc PRIVATE ${ORTEX_WARNINGS})
target_link_libraries(read_crc PRIVATE ortex_core)
