# The package for DOS users, built with QFIX.COM (target dos-dist, part of
# the default build), in the layout FreeDOS's package tools install from:
#
#   ${CMAKE_BINARY_DIR}/dos/APPINFO/QFIX.LSM      the package's entry
#   ${CMAKE_BINARY_DIR}/dos/BIN/QFIX.COM          the program, as build/QFIX.COM
#   ${CMAKE_BINARY_DIR}/dos/DOC/QFIX/QFIX.TXT     the guide (doc/qfix_dos.txt)
#   ${CMAKE_BINARY_DIR}/dos/DOC/QFIX/LICENSE.TXT  the licence (LICENSE)
#   ${CMAKE_BINARY_DIR}/dos/SOURCE/QFIX/SOURCES.ZIP  what QFIX.COM is built
#                                                 from, by its paths here
#   ${CMAKE_BINARY_DIR}/QFIX.ZIP                  those five, by those paths
#
# The text files are DOS text files: CR LF line ends, at most 80 columns,
# printable ASCII only (cmake/dos_text.cmake refuses anything else). The
# zip's bytes depend only on the sources (tools/dos_zip.cc); its members
# carry the time of QFIX_SOURCE_DATE_EPOCH (cmake/source_date.cmake).
set(QFIX_DOS_DIST_DIR ${CMAKE_BINARY_DIR}/dos)
add_executable(qfix_dos_zip ${PROJECT_SOURCE_DIR}/tools/dos_zip.cc)
set(QFIX_DOS_ZIP ${CMAKE_BINARY_DIR}/QFIX.ZIP)
set(dist_text ${PROJECT_SOURCE_DIR}/cmake/dos_text.cmake)

# The LSM entry, from cmake/qfix.lsm.in with the version, the date, where
# the package comes from and who keeps it: settings for a packager who
# publishes it, whose defaults claim no site and no address the project
# does not have.
set(QFIX_DOS_PRIMARY_SITE
  "none: built from its sources, SOURCE\\QFIX\\SOURCES.ZIP"
  CACHE STRING "The Primary-site of the DOS package's LSM entry")
set(QFIX_DOS_MAINTAINER "The qfix developers"
  CACHE STRING "The Maintained-by of the DOS package's LSM entry, one line")
string(REGEX REPLACE "[\r\n]+" " " QFIX_DOS_MAINTAINER_LINE
  "${QFIX_DOS_MAINTAINER}")
set(QFIX_LSM_SOURCE ${CMAKE_BINARY_DIR}/qfix.lsm)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qfix.lsm.in ${QFIX_LSM_SOURCE}
  @ONLY)

# SOURCES.ZIP: the files QFIX.COM is compiled and linked from (the queue
# pass, DIR, the shared platform code and the DOS backend with its start-up
# code, link script and headers), the build files that hold its commands
# and the licence, by their paths in the source tree, sorted. Made by the
# same writer as QFIX.ZIP, so its bytes depend on the sources alone.
file(GLOB_RECURSE dos_source_files RELATIVE ${PROJECT_SOURCE_DIR}
  CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/queue/*.cc ${PROJECT_SOURCE_DIR}/queue/*.h
  ${PROJECT_SOURCE_DIR}/dir/*.cc ${PROJECT_SOURCE_DIR}/dir/*.h
  ${PROJECT_SOURCE_DIR}/platform/dos/*)
file(GLOB dos_shared_files RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/platform/*.cc ${PROJECT_SOURCE_DIR}/platform/*.h)
list(APPEND dos_source_files ${dos_shared_files} CMakeLists.txt
  cmake/build_options.cmake LICENSE)
list(SORT dos_source_files)
set(sources_zip ${QFIX_DOS_DIST_DIR}/SOURCE/QFIX/SOURCES.ZIP)
set(sources_args)
set(sources_paths)
foreach(name ${dos_source_files})
  list(APPEND sources_args ${name}=${PROJECT_SOURCE_DIR}/${name})
  list(APPEND sources_paths ${PROJECT_SOURCE_DIR}/${name})
endforeach()
add_custom_command(
  OUTPUT ${sources_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QFIX_DOS_DIST_DIR}/SOURCE/QFIX
  COMMAND qfix_dos_zip ${sources_zip} ${QFIX_SOURCE_DATE_EPOCH} ${sources_args}
  DEPENDS ${sources_paths} qfix_dos_zip
  COMMENT "DOS package: SOURCE/QFIX/SOURCES.ZIP"
  VERBATIM)

add_custom_command(
  OUTPUT ${QFIX_DOS_DIST_DIR}/BIN/QFIX.COM
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QFIX_DOS_DIST_DIR}/BIN
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/QFIX.COM
          ${QFIX_DOS_DIST_DIR}/BIN/QFIX.COM
  DEPENDS ${CMAKE_BINARY_DIR}/QFIX.COM
  COMMENT "DOS package: BIN/QFIX.COM"
  VERBATIM)
set(dist_members BIN/QFIX.COM SOURCE/QFIX/SOURCES.ZIP)
foreach(pair "${QFIX_LSM_SOURCE}=APPINFO/QFIX.LSM"
    "${PROJECT_SOURCE_DIR}/doc/qfix_dos.txt=DOC/QFIX/QFIX.TXT"
    "${PROJECT_SOURCE_DIR}/LICENSE=DOC/QFIX/LICENSE.TXT")
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 source)
  list(GET pair 1 name)
  get_filename_component(dir ${QFIX_DOS_DIST_DIR}/${name} DIRECTORY)
  add_custom_command(
    OUTPUT ${QFIX_DOS_DIST_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -DIN=${source}
            -DOUT=${QFIX_DOS_DIST_DIR}/${name} -P ${dist_text}
    DEPENDS ${source} ${dist_text}
    COMMENT "DOS package: ${name}"
    VERBATIM)
  list(APPEND dist_members ${name})
endforeach()
# In the order of the package tools' listing: the entry first.
list(SORT dist_members)

set(dist_paths)
set(zip_args)
foreach(name ${dist_members})
  list(APPEND dist_paths ${QFIX_DOS_DIST_DIR}/${name})
  list(APPEND zip_args ${name}=${QFIX_DOS_DIST_DIR}/${name})
endforeach()
add_custom_command(
  OUTPUT ${QFIX_DOS_ZIP}
  COMMAND qfix_dos_zip ${QFIX_DOS_ZIP} ${QFIX_SOURCE_DATE_EPOCH} ${zip_args}
  DEPENDS ${dist_paths} qfix_dos_zip
  COMMENT "DOS package: QFIX.ZIP"
  VERBATIM)
add_custom_target(dos-dist ALL DEPENDS ${dist_paths} ${QFIX_DOS_ZIP})
# QFIX.COM comes from platform/dos: a file of another directory's custom
# command, which this directory's rules can only wait for by its target.
add_dependencies(dos-dist qfix_com)

# For the admins who copy it onto the machines they serve: the program, its
# guide and its licence as they are, and the package for FreeDOS's tools.
install(FILES ${QFIX_DOS_DIST_DIR}/BIN/QFIX.COM
  ${QFIX_DOS_DIST_DIR}/DOC/QFIX/QFIX.TXT
  ${QFIX_DOS_DIST_DIR}/DOC/QFIX/LICENSE.TXT ${QFIX_DOS_ZIP}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/qfix/dos)
