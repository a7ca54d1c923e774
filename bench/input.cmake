# Input: the event reader's throughput and the latency from a parsed event to
# the XTest flush. Run through bench/input.sh.
find_package(benchmark REQUIRED)
add_executable(input_bench ${CMAKE_CURRENT_SOURCE_DIR}/input_bench.cpp)
target_include_directories(input_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(input_bench PRIVATE tavrin_input tavrin_platform_linux benchmark::benchmark Threads::Threads)
