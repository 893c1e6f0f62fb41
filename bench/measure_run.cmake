# measure_run: the launcher bench/run_bench.py times and checks every
# command through (wall, user and system time, peak resident size, exit
# status, digest of the output).
add_executable(measure_run ${CMAKE_CURRENT_LIST_DIR}/measure_run.cpp)
target_compile_options(measure_run PRIVATE ${ORTEX_WARNINGS})
target_link_libraries(measure_run PRIVATE ortex_core)
