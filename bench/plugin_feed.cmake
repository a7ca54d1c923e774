# The plugin feed's entity decoding: time per byte of lone "&" against plain text.
find_package(benchmark REQUIRED)
add_executable(plugin_feed_bench ${CMAKE_CURRENT_SOURCE_DIR}/plugin_feed_bench.cpp)
target_link_libraries(plugin_feed_bench PRIVATE tavrin_plugin benchmark::benchmark Threads::Threads)
