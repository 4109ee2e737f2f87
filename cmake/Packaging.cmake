# Debian package of varnaby: `cpack -G DEB` in the build directory writes
# varnaby_<version>_<architecture>.deb holding the program and its manual
# page. The dependencies are worked out by dpkg-shlibdeps (package dpkg-dev)
# from the libraries the program links against; CPack needs `file` for that.

set(CPACK_PACKAGE_NAME varnaby)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Varnaby developers")
set(CPACK_PACKAGE_CONTACT "Varnaby developers <varnaby@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "summarise a directory of Zentrova refinement logs, one line per run")
set(CPACK_PACKAGE_DESCRIPTION
    "Varnaby condenses the run logs (*.log) of Zentrova structure refinements
in the current directory, or in each DIRECTORY named on its command line,
into one line per run in the file log.res of that directory: the
control file the run used, whether it ended normally, its CPU time and its
final agreement factor (Chi2 or R-F2). Runs that could not be summarised
are also shown on the screen, followed by the total CPU time. With --csv
or --json it writes one row per listed log, CSV or JSON Lines, for
spreadsheets, plots and scripts; it summarises several directories in one
call.")
if(NOT CPACK_GENERATOR)
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_STRIP_FILES ON)
# Stripping keeps the compilers' .comment and the bare .note sections; a
# packaged program drops them as well.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/varnaby\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()

set(CPACK_DEBIAN_PACKAGE_NAME varnaby)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(VARNABY_DPKG dpkg)
mark_as_advanced(VARNABY_DPKG)
if(VARNABY_DPKG)
  execute_process(COMMAND ${VARNABY_DPKG} --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

include(CPack)
