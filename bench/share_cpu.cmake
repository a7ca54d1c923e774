# CPU while sharing beside ffmpeg and Chromium, with the real program and the test peers.
if(TARGET lesson_session)
  add_executable(share_cpu_bench ${CMAKE_CURRENT_SOURCE_DIR}/share_cpu_bench.cpp)
  target_link_libraries(share_cpu_bench PRIVATE lesson_session tavrin_room)
  target_compile_definitions(share_cpu_bench PRIVATE
    SHARE_CPU_PAGE="${CMAKE_CURRENT_SOURCE_DIR}/share_cpu_page.html")
endif()
