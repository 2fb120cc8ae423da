# Installing and packaging. `cmake --install` lays out the programs with their
# menu entry, icons, AppStream metadata, man pages and README; CPack turns the
# same layout into two .deb packages on Linux (the tools, and the window that
# depends on them) and a portable .zip on Windows:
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
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Reads and configures data-acquisition adapters on a serial bus")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

# Two packages from one install: tq4-cfg-lite-tools holds what runs without a
# display (tq4-read, tq4-devsim, tq4-monitor and its service, their man pages),
# so a headless server takes no Qt library; tq4-cfg-lite holds the window and
# depends on the tools of its own version. Each has its documentation folder
# with the copyright and changelog, as Debian asks of every package.
set(TQ4_TOOLS_PACKAGE_NAME ${TQ4_PACKAGE_NAME}-tools)
set(_tq4_components "")
foreach(_t ${_tq4_programs})
  if(_t STREQUAL "tq4_cfg")
    set(_tq4_component_of_${_t} window)
  else()
    set(_tq4_component_of_${_t} tools)
  endif()
  install(TARGETS ${_t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_tq4_component_of_${_t}})
  list(APPEND _tq4_components ${_tq4_component_of_${_t}})
endforeach()
list(REMOVE_DUPLICATES _tq4_components)
set(_tq4_doc_of_window ${CMAKE_INSTALL_DATADIR}/doc/${TQ4_PACKAGE_NAME})
set(_tq4_doc_of_tools ${CMAKE_INSTALL_DATADIR}/doc/${TQ4_TOOLS_PACKAGE_NAME})

if(TARGET tq4_cfg)
  install(FILES ${_tq4_pkg}/linux/${TQ4_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT window)
  install(FILES ${_tq4_pkg}/linux/${TQ4_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
          COMPONENT window)
  install(FILES ${_tq4_pkg}/linux/${TQ4_PACKAGE_NAME}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
endif()
if(TARGET tq4-monitor)
  # The service of the bus monitor, one instance per line (/etc/tq4-monitor/NAME.ini),
  # and an example of such a file. Not enabled on install: the package has no scripts.
  install(FILES ${_tq4_pkg}/linux/tq4-monitor@.service DESTINATION lib/systemd/system COMPONENT tools)
  install(FILES ${_tq4_pkg}/linux/tq4-monitor.ini DESTINATION ${_tq4_doc_of_tools}/examples
          COMPONENT tools)
  # A Grafana dashboard and Prometheus alert rules for what it serves, where
  # they have always been.
  install(FILES ${_tq4_pkg}/monitoring/tq4-monitor-dashboard.json
                ${_tq4_pkg}/monitoring/tq4-monitor-alerts.yml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/${TQ4_PACKAGE_NAME} COMPONENT tools)
endif()

# Generated files: PNG icons drawn from the SVG (left out, with a note, when
# rsvg-convert is missing; scripts/setup installs it) and the compressed man
# pages. Built with the programs (target tq4_package_data).
set(_tq4_generated "")
find_program(TQ4_RSVG_CONVERT rsvg-convert)
if(TQ4_RSVG_CONVERT AND TARGET tq4_cfg)
  foreach(_size 16 24 32 48 64 128 256)
    set(_png ${CMAKE_BINARY_DIR}/packaging/icons/${_size}/${TQ4_PACKAGE_NAME}.png)
    add_custom_command(
      OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${_size}
      COMMAND ${TQ4_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png}
              ${_tq4_pkg}/linux/${TQ4_PACKAGE_NAME}.svg
      DEPENDS ${_tq4_pkg}/linux/${TQ4_PACKAGE_NAME}.svg
      COMMENT "Drawing the ${_size}x${_size} icon" VERBATIM)
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
            COMPONENT window)
    list(APPEND _tq4_generated ${_png})
  endforeach()
elseif(TARGET tq4_cfg)
  message(STATUS "rsvg-convert not found: the PNG icons are left out of the install")
endif()

# The man pages, written by hand in packaging/linux/ (tests/man checks them
# and runs their examples), compressed as Debian wants them. A tool that is
# not built takes its page out with it.
foreach(_prog ${_tq4_programs})
  set(_man ${CMAKE_BINARY_DIR}/packaging/man/${_prog}.1.gz)
  add_custom_command(
    OUTPUT ${_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/man
    COMMAND gzip -9n -c ${_tq4_pkg}/linux/${_prog}.1 > ${_man}
    DEPENDS ${_tq4_pkg}/linux/${_prog}.1
    COMMENT "Compressing the man page of ${_prog}")
  install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${_tq4_component_of_${_prog}})
  list(APPEND _tq4_generated ${_man})
endforeach()
# What Debian asks of each package (lintian): the machine-readable copyright
# and the changelog in its documentation folder, and programs without the
# .comment and .note sections that strip leaves.
set(_tq4_changelog ${CMAKE_BINARY_DIR}/packaging/doc/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${_tq4_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/doc
  COMMAND gzip -9n -c ${_tq4_pkg}/linux/changelog > ${_tq4_changelog}
  DEPENDS ${_tq4_pkg}/linux/changelog
  COMMENT "Compressing linux/changelog")
list(APPEND _tq4_generated ${_tq4_changelog})
foreach(_c ${_tq4_components})
  install(FILES ${_tq4_pkg}/linux/README ${_tq4_pkg}/linux/copyright ${_tq4_changelog}
          DESTINATION ${_tq4_doc_of_${_c}} COMPONENT ${_c})
endforeach()
find_program(TQ4_OBJCOPY NAMES objcopy)
if(TQ4_OBJCOPY)
  foreach(_t ${_tq4_programs})
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND ${TQ4_OBJCOPY} --remove-section=.comment --remove-section=.note
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${_t}>\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT ${_tq4_component_of_${_t}})
  endforeach()
endif()
# A Debian revision: the changelog is then changelog.Debian.gz, as for any
# package made from an upstream release.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(_tq4_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

add_custom_target(tq4_package_data ALL DEPENDS ${_tq4_generated})

# The Debian packages: dependencies found by dpkg-shlibdeps from the programs
# of each. They add no users or groups; the README tells how to join "dialout".
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_tq4_components})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${TQ4_PACKAGE_NAME})
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${TQ4_TOOLS_PACKAGE_NAME})
# The window's package needs the tools of its own build (the README, the
# simulator for trying it); both come from one source and one version.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "${TQ4_TOOLS_PACKAGE_NAME} (= ${_tq4_deb_version})")
# Up to 0.1.0 the one package tq4-cfg-lite held the tools too: the tools'
# package takes their files over from it on upgrade.
set(CPACK_DEBIAN_TOOLS_PACKAGE_BREAKS "${TQ4_PACKAGE_NAME} (<< 0.2.0)")
set(CPACK_DEBIAN_TOOLS_PACKAGE_REPLACES "${TQ4_PACKAGE_NAME} (<< 0.2.0)")
# The first line of each is the package's summary.
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "Reads and configures data-acquisition adapters on a serial bus
TQ4 Cfg lite reads TQ4 data-acquisition adapters behind a serial port and
shows their serial number, bus address, eight counters and status word; it
also changes an adapter's network address and can log each readout.
.
This package holds the window (tq4_cfg). The command-line tools are in
${TQ4_TOOLS_PACKAGE_NAME}, which it installs.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "TQ4 adapter tools without a window: reader, simulator, bus monitor
The command-line tools of TQ4 Cfg lite, which need no display and no
graphical libraries: the reader tq4-read, the adapter simulator tq4-devsim
and the bus monitor tq4-monitor, which polls every adapter of a line and
serves the counters to Prometheus, MQTT (with Home Assistant discovery) and
daily CSV files.
.
With the monitor come its systemd unit tq4-monitor@.service (not enabled),
a Grafana dashboard and Prometheus alert rules.")
include(CPack)
