# The room's controller intake, over the room tests' doubles.
find_package(benchmark REQUIRED)
add_executable(room_bench ${CMAKE_CURRENT_SOURCE_DIR}/room_bench.cpp)
target_include_directories(room_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(room_bench PRIVATE tavrin_room benchmark::benchmark GTest::gtest Threads::Threads)
