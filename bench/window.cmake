# The decode in the window against the headless decode, side by side
# (window_decode_bench.cc). Needs the window library; run by hand:
#   build/bench/window_decode_bench --mb 128
if(TARGET tz4_ui)
  add_executable(window_decode_bench ${CMAKE_CURRENT_LIST_DIR}/window_decode_bench.cc)
  target_link_libraries(window_decode_bench PRIVATE tz4_ui tz4_kiss_builder)
  tz4_warnings(window_decode_bench)
endif()
