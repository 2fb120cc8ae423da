# Installing and packaging. `cmake --install` lays out the programs with their
# menu entry, icons, AppStream metadata, man pages and README; CPack turns the
# same layout into a .deb on Linux and a portable .zip on Windows:
#   cmake --build --preset release --target tq4_cfg tq4-read tq4-devsim tq4-monitor tq4_package_data
#   cpack --config build/release/CPackConfig.cmake -B build/release/packages
# Sanitizer and fuzzer builds are never installed, so they skip all of this.
if(TQ4_SANITIZE OR TQ4_FUZZ)
  return()
endif()

include(GNUInstallDirs)

set(TQ4_PACKAGE_NAME tq4-cfg-lite)
set(TQ4_APP_ID io.tq4.CfgLite)  # desktop entry and AppStream id
set(TQ4_PACKAGE_MAINTAINER "TQ4 Cfg lite developers <tq4-cfg-lite@example.org>"
    CACHE STRING "Maintainer named in the packages")
set(_tq4_pkg ${CMAKE_SOURCE_DIR}/packaging)

set(_tq4_programs "")
foreach(_t tq4_cfg tq4-read tq4-devsim tq4-monitor)
  if(TARGET ${_t})
    list(APPEND _tq4_programs ${_t})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME ${TQ4_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TQ4 Cfg lite developers")
set(CPACK_PACKAGE_CONTACT "${TQ4_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Reads and configures data-acquisition adapters on a serial bus")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  # A portable zip: one folder holding the programs and a short README. The
  # settings file is written beside the programs, so the folder moves whole.
  # The simulator needs pseudo-terminals, so it stays out even where it builds.
  list(REMOVE_ITEM _tq4_programs tq4-devsim)
  install(TARGETS ${_tq4_programs} RUNTIME DESTINATION .)
  install(FILES ${_tq4_pkg}/windows/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

install(TARGETS ${_tq4_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_tq4_pkg}/linux/${TQ4_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_tq4_pkg}/linux/${TQ4_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_tq4_pkg}/linux/${TQ4_PACKAGE_NAME}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_tq4_pkg}/linux/README DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TQ4_PACKAGE_NAME})
if(TARGET tq4-monitor)
  # The service of the bus monitor, one instance per line (/etc/tq4-monitor/NAME.ini),
  # and an example of such a file. Not enabled on install: the package has no scripts.
  install(FILES ${_tq4_pkg}/linux/tq4-monitor@.service DESTINATION lib/systemd/system)
  install(FILES ${_tq4_pkg}/linux/tq4-monitor.ini
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TQ4_PACKAGE_NAME}/examples)
  # A Grafana dashboard and Prometheus alert rules for what it serves.
  install(FILES ${_tq4_pkg}/monitoring/tq4-monitor-dashboard.json
                ${_tq4_pkg}/monitoring/tq4-monitor-alerts.yml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/${TQ4_PACKAGE_NAME})
endif()

# Generated files: PNG icons drawn from the SVG (left out, with a note, when
# rsvg-convert is missing; scripts/setup installs it) and the compressed man
# pages. Built with the programs (target tq4_package_data).
set(_tq4_generated "")
find_program(TQ4_RSVG_CONVERT rsvg-convert)
if(TQ4_RSVG_CONVERT)
  foreach(_size 16 24 32 48 64 128 256)
    set(_png ${CMAKE_BINARY_DIR}/packaging/icons/${_size}/${TQ4_PACKAGE_NAME}.png)
    add_custom_command(
      OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${_size}
      COMMAND ${TQ4_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png}
              ${_tq4_pkg}/linux/${TQ4_PACKAGE_NAME}.svg
      DEPENDS ${_tq4_pkg}/linux/${TQ4_PACKAGE_NAME}.svg
      COMMENT "Drawing the ${_size}x${_size} icon" VERBATIM)
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
    list(APPEND _tq4_generated ${_png})
  endforeach()
else()
  message(STATUS "rsvg-convert not found: the PNG icons are left out of the install")
endif()

# The man pages, written by hand in packaging/linux/ (tests/man checks them
# and runs their examples), compressed as Debian wants them. A tool that is
# not built takes its page out with it.
set(_tq4_man_pages "")
foreach(_prog tq4_cfg tq4-read tq4-devsim tq4-monitor)
  if(NOT TARGET ${_prog})
    continue()
  endif()
  set(_man ${CMAKE_BINARY_DIR}/packaging/man/${_prog}.1.gz)
  add_custom_command(
    OUTPUT ${_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/man
    COMMAND gzip -9n -c ${_tq4_pkg}/linux/${_prog}.1 > ${_man}
    DEPENDS ${_tq4_pkg}/linux/${_prog}.1
    COMMENT "Compressing the man page of ${_prog}")
  install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  list(APPEND _tq4_generated ${_man})
endforeach()
# What Debian asks of a package (lintian): the machine-readable copyright and
# the changelog in the documentation folder,
# and programs without the .comment and .note sections that strip leaves.
set(_tq4_doc ${CMAKE_INSTALL_DATADIR}/doc/${TQ4_PACKAGE_NAME})
install(FILES ${_tq4_pkg}/linux/copyright DESTINATION ${_tq4_doc})
install(FILES ${_tq4_pkg}/linux/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${TQ4_PACKAGE_NAME})
foreach(_gz "linux/changelog=>doc/changelog.Debian")
  string(REPLACE "=>" ";" _gz "${_gz}")
  list(GET _gz 0 _from)
  list(GET _gz 1 _to)
  set(_out ${CMAKE_BINARY_DIR}/packaging/${_to}.gz)
  get_filename_component(_out_dir ${_out} DIRECTORY)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out_dir}
    COMMAND gzip -9n -c ${_tq4_pkg}/${_from} > ${_out}
    DEPENDS ${_tq4_pkg}/${_from}
    COMMENT "Compressing ${_from}")
  list(APPEND _tq4_generated ${_out})
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/doc/changelog.Debian.gz DESTINATION ${_tq4_doc})
find_program(TQ4_OBJCOPY NAMES objcopy)
if(TQ4_OBJCOPY)
  foreach(_t ${_tq4_programs})
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND ${TQ4_OBJCOPY} --remove-section=.comment --remove-section=.note
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${_t}>\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()
# A Debian revision: the changelog is then changelog.Debian.gz, as for any
# package made from an upstream release.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

add_custom_target(tq4_package_data ALL DEPENDS ${_tq4_generated})

# The Debian package: dependencies found by dpkg-shlibdeps from the programs.
# It adds no users or groups; the README tells how to join "dialout".
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary line above this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "TQ4 Cfg lite reads TQ4 data-acquisition adapters behind a serial port and
shows their serial number, bus address, eight counters and status word; it
also changes an adapter's network address and can log each readout.
.
The package holds the window (tq4_cfg), the command-line reader tq4-read,
the adapter simulator tq4-devsim and the bus monitor tq4-monitor, which
polls every adapter of a line and serves the counters to Prometheus, MQTT
and daily CSV files (systemd unit tq4-monitor@.service, not enabled).")
include(CPack)
