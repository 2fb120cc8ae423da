# bench_ui measures the Qt window, so it needs the Qt window library; builds
# without the window (TQ4_BUILD_UI off) leave it out.
if(TARGET bench_ui)
  if(TARGET tq4_ui_qt)
    target_link_libraries(bench_ui PRIVATE tq4_ui_qt)
  else()
    set_target_properties(bench_ui PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()
