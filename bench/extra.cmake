# bench_expr compares the evaluator with muparser (Debian libmuparser-dev), which
# only this benchmark links.
if(TARGET bench_expr)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MUPARSER REQUIRED IMPORTED_TARGET muparser)
  target_link_libraries(bench_expr PRIVATE PkgConfig::MUPARSER)
endif()
