# The encrypted twin of the inflate corpus, and the decryption speed floor.
add_executable(crypt_copy ${CMAKE_CURRENT_LIST_DIR}/crypt_copy.cpp)
target_compile_options(crypt_copy PRIVATE ${ORTEX_WARNINGS})
target_link_libraries(crypt_copy PRIVATE ortex_core)
