# The decode in the window against the headless decode, side by side
# (window_decode_bench.cc). Needs the window library; run by hand:
#   build/bench/window_decode_bench --mb 128
if(TARGET tz4_ui)
  add_executable(window_decode_bench ${CMAKE_CURRENT_LIST_DIR}/window_decode_bench.cc)
  target_link_libraries(window_decode_bench PRIVATE tz4_ui tz4_kiss_builder)
  tz4_warnings(window_decode_bench)
endif()

# How soon a live beacon is in the window, the report, the CSV table and on
# tz4-decode's standard output (live_latency_bench.cc); run by hand:
#   build/bench/live_latency_bench --beacons 100
if(TARGET tz4_ui)
  add_executable(live_latency_bench ${CMAKE_CURRENT_LIST_DIR}/live_latency_bench.cc)
  target_link_libraries(live_latency_bench PRIVATE tz4_ui tz4_kiss_builder)
  tz4_warnings(live_latency_bench)
  add_dependencies(live_latency_bench tz4-decode)
endif()
