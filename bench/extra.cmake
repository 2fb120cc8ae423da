# bench_expr compares the evaluator with muparser (Debian libmuparser-dev), which
# only this benchmark links.
if(TARGET bench_expr)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MUPARSER REQUIRED IMPORTED_TARGET muparser)
  target_link_libraries(bench_expr PRIVATE PkgConfig::MUPARSER)
endif()
# bench_monitor measures the bus monitor: its library in process, and the
# tq4-monitor and tq4-read programs as they run. Left out where the monitor is
# not built (no prometheus-cpp or libmosquitto).
if(TARGET bench_monitor)
  if(TARGET tq4_monitor)
    target_link_libraries(bench_monitor PRIVATE tq4_monitor)
    add_dependencies(bench_monitor tq4-monitor tq4-read)
    target_compile_definitions(bench_monitor PRIVATE TQ4_MONITOR_EXE="$<TARGET_FILE:tq4-monitor>"
                                                     TQ4_READ_EXE="$<TARGET_FILE:tq4-read>")
  else()
    set_target_properties(bench_monitor PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()
# bench_counters measures the Counters window's chart, in the window layer.
if(TARGET bench_counters)
  target_link_libraries(bench_counters PRIVATE tq4_ui)
endif()
# bench_link measures the scan against a minimal C scanner with the same rule.
if(TARGET bench_link)
  enable_language(C)
  target_sources(bench_link PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/scan_floor.c)
endif()
