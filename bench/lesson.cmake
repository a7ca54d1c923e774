# The lesson road with the real program and the test peers (needs the tests).
if(TARGET lesson_session)
  find_package(benchmark REQUIRED)
  add_executable(lesson_road_bench ${CMAKE_CURRENT_SOURCE_DIR}/lesson_road_bench.cpp)
  target_link_libraries(lesson_road_bench PRIVATE lesson_session benchmark::benchmark)
  # Memory and threads over many cycles of sharing.
  add_executable(lesson_soak ${CMAKE_CURRENT_SOURCE_DIR}/lesson_soak.cpp)
  target_link_libraries(lesson_soak PRIVATE lesson_session)
endif()
