# Tests of a cross build: GoogleTest built from Debian's sources (googletest package,
# /usr/src/googletest) with the cross compiler, once per build tree, and the test
# programs run under Wine through a wrapper that keeps the tree's own Wine prefix.
set(TQ4_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${TQ4_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TQ4_GTEST_SOURCE_DIR} "
                      "(Debian package googletest; scripts/setup installs it).")
endif()

# GoogleTest is not our code: build it without our warning flags.
get_directory_property(tq4_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${TQ4_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${tq4_saved_options}")
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

if(WIN32)
  find_program(TQ4_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(TQ4_WINE64 NAMES wine64 wine)
  if(NOT TQ4_WINE64)
    message(FATAL_ERROR "Running the Windows tests needs wine64 "
                        "(Debian packages wine and wine64; scripts/setup installs them), "
                        "or configure with -DTQ4_BUILD_TESTS=OFF.")
  endif()
  set(TQ4_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of this build tree")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
