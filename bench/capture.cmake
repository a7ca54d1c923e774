# Capture pipeline measurements; run them through bench/capture.sh.
find_package(benchmark REQUIRED)
add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
target_link_libraries(capture_bench PRIVATE tavrin_capture tavrin_platform_linux tavrin_async benchmark::benchmark PkgConfig::X11)
add_executable(capture_rates ${CMAKE_CURRENT_LIST_DIR}/capture_rates.cpp)
target_link_libraries(capture_rates PRIVATE tavrin_capture tavrin_platform_linux tavrin_async PkgConfig::X11)
