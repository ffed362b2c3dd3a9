# The package for DOS users, built with QFIX.COM (target dos-dist, part of
# the default build), in the layout FreeDOS's package tools install from:
#
#   ${CMAKE_BINARY_DIR}/dos/APPINFO/QFIX.LSM      the package's entry
#   ${CMAKE_BINARY_DIR}/dos/BIN/QFIX.COM          the program, as build/QFIX.COM
#   ${CMAKE_BINARY_DIR}/dos/DOC/QFIX/QFIX.TXT     the guide (doc/qfix_dos.txt)
#   ${CMAKE_BINARY_DIR}/dos/DOC/QFIX/LICENSE.TXT  the licence (LICENSE)
#   ${CMAKE_BINARY_DIR}/QFIX.ZIP                  those four, by those paths
#
# The text files are DOS text files: CR LF line ends, at most 80 columns,
# printable ASCII only (cmake/dos_text.cmake refuses anything else). The
# zip's bytes depend only on the sources (tools/dos_zip.cc); its members
# carry the time of QFIX_SOURCE_DATE_EPOCH (cmake/source_date.cmake).
set(QFIX_DOS_DIST_DIR ${CMAKE_BINARY_DIR}/dos)
set(QFIX_DOS_ZIP ${CMAKE_BINARY_DIR}/QFIX.ZIP)
set(dist_text ${PROJECT_SOURCE_DIR}/cmake/dos_text.cmake)

# The LSM entry, from cmake/qfix.lsm.in with the version, the date and the
# package's contact, its name and its address on two lines.
string(REGEX REPLACE " *<.*" "" QFIX_MAINTAINER_NAME "${CPACK_PACKAGE_CONTACT}")
string(REGEX MATCH "<.*>" QFIX_MAINTAINER_ADDRESS "${CPACK_PACKAGE_CONTACT}")
set(QFIX_LSM_SOURCE ${CMAKE_BINARY_DIR}/qfix.lsm)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qfix.lsm.in ${QFIX_LSM_SOURCE}
  @ONLY)

add_custom_command(
  OUTPUT ${QFIX_DOS_DIST_DIR}/BIN/QFIX.COM
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QFIX_DOS_DIST_DIR}/BIN
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/QFIX.COM
          ${QFIX_DOS_DIST_DIR}/BIN/QFIX.COM
  DEPENDS ${CMAKE_BINARY_DIR}/QFIX.COM
  COMMENT "DOS package: BIN/QFIX.COM"
  VERBATIM)
set(dist_members BIN/QFIX.COM)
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

add_executable(qfix_dos_zip ${PROJECT_SOURCE_DIR}/tools/dos_zip.cc)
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
