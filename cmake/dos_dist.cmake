# The distribution for DOS users, built with QFIX.COM (target dos-dist, part
# of the default build):
#
#   ${CMAKE_BINARY_DIR}/dos/QFIX.COM      the program, as build/QFIX.COM
#   ${CMAKE_BINARY_DIR}/dos/QFIX.TXT      the user's guide (doc/qfix_dos.txt)
#   ${CMAKE_BINARY_DIR}/dos/LICENSE.TXT   the licence (LICENSE)
#   ${CMAKE_BINARY_DIR}/qfix-VERSION-dos.zip   those three files
#
# The text files are DOS text files: CR LF line ends, at most 80 columns,
# printable ASCII only (cmake/dos_text.cmake refuses anything else).
set(QFIX_DOS_DIST_DIR ${CMAKE_BINARY_DIR}/dos)
set(QFIX_DOS_ZIP ${CMAKE_BINARY_DIR}/qfix-${PROJECT_VERSION}-dos.zip)
set(dist_text ${PROJECT_SOURCE_DIR}/cmake/dos_text.cmake)

add_custom_command(
  OUTPUT ${QFIX_DOS_DIST_DIR}/QFIX.COM
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QFIX_DOS_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/QFIX.COM
          ${QFIX_DOS_DIST_DIR}/QFIX.COM
  DEPENDS ${CMAKE_BINARY_DIR}/QFIX.COM
  COMMENT "DOS distribution: QFIX.COM"
  VERBATIM)
foreach(pair "doc/qfix_dos.txt=QFIX.TXT" "LICENSE=LICENSE.TXT")
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 source)
  list(GET pair 1 name)
  add_custom_command(
    OUTPUT ${QFIX_DOS_DIST_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QFIX_DOS_DIST_DIR}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source}
            -DOUT=${QFIX_DOS_DIST_DIR}/${name} -P ${dist_text}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${dist_text}
    COMMENT "DOS distribution: ${name}"
    VERBATIM)
endforeach()
set(dist_files QFIX.COM QFIX.TXT LICENSE.TXT)
list(TRANSFORM dist_files PREPEND ${QFIX_DOS_DIST_DIR}/ OUTPUT_VARIABLE dist_paths)
add_custom_command(
  OUTPUT ${QFIX_DOS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QFIX_DOS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${QFIX_DOS_ZIP} --format=zip ${dist_files}
  WORKING_DIRECTORY ${QFIX_DOS_DIST_DIR}
  DEPENDS ${dist_paths}
  COMMENT "DOS distribution: qfix-${PROJECT_VERSION}-dos.zip"
  VERBATIM)
add_custom_target(dos-dist ALL DEPENDS ${dist_paths} ${QFIX_DOS_ZIP})
