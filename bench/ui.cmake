# bench_ui measures the Qt window, so it needs the Qt window library; builds
# without the window (TQ4_BUILD_UI off) leave it out.
if(TARGET bench_ui)
  if(TARGET tq4_ui_qt)
    target_link_libraries(bench_ui PRIVATE tq4_ui_qt)
  else()
    set_target_properties(bench_ui PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()

# The first paint against a Qt hello window, each a whole process that ends at
# its first paint (bench_ui's BM_FirstPaintVsHello starts them).
if(TARGET bench_ui AND TARGET tq4_ui_qt)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_hello_window ui/hello_window.cpp)
  target_link_libraries(bench_hello_window PRIVATE Qt6::Widgets)
  add_executable(bench_first_paint_window ui/first_paint_window.cpp)
  target_link_libraries(bench_first_paint_window PRIVATE tq4_ui_qt)
  add_dependencies(bench_ui bench_hello_window bench_first_paint_window)
  target_compile_definitions(
    bench_ui PRIVATE TQ4_BENCH_HELLO_WINDOW="$<TARGET_FILE:bench_hello_window>"
                     TQ4_BENCH_FIRST_PAINT_WINDOW="$<TARGET_FILE:bench_first_paint_window>")
endif()
