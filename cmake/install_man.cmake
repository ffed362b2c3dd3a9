# Installs the man page, run by `cmake --install` and by cpack with the
# prefix given then: doc/qfix.1 names the files of a package installed in
# /usr (the DOS program, the documentation, the logrotate file), and here
# those paths become the ones under the prefix of this install, as the
# install places them (cmake/install.cmake, cmake/dos_dist.cmake,
# systemd/install.cmake); then it is compressed with gzip -9n (no name, no
# time stamp) and installed in MANDIR/man1.
#
# Set by the install code before: QFIX_SOURCE_DIR, QFIX_BINARY_DIR,
# QFIX_GZIP, QFIX_MANDIR, QFIX_DATADIR, QFIX_DOCDIR, QFIX_BINDIR (as GNUInstallDirs
# gives them, relative to the prefix or absolute), and QFIX_INSTALL_ETC,
# QFIX_INSTALL_KEY and qfix_under_prefix (cmake/install_paths.cmake).
qfix_under_prefix(datadir "${QFIX_DATADIR}")
qfix_under_prefix(docdir "${QFIX_DOCDIR}")
qfix_under_prefix(mandir "${QFIX_MANDIR}")
qfix_under_prefix(bindir "${QFIX_BINDIR}")

file(READ "${QFIX_SOURCE_DIR}/doc/qfix.1" page)
foreach(pair "/usr/bin/qfix=${bindir}/qfix"
    "/usr/share/qfix/dos/=${datadir}/qfix/dos/"
    "/usr/share/doc/qfix/=${docdir}/"
    "/etc/logrotate.d/=${QFIX_INSTALL_ETC}/logrotate.d/")
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} from)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${pair}" ${at} -1 to)
  # In roff a backslash is written \e and a minus sign \-.
  string(REPLACE "\\" "\\e" to "${to}")
  string(REPLACE "-" "\\-" to "${to}")
  string(REPLACE "${from}" "${to}" page "${page}")
endforeach()
# A directory of this install's own.
set(out "${QFIX_BINARY_DIR}/package/installed/${QFIX_INSTALL_KEY}")
file(MAKE_DIRECTORY "${out}")
file(WRITE "${out}/qfix.1" "${page}")
execute_process(COMMAND "${QFIX_GZIP}" -9n -c "${out}/qfix.1"
  OUTPUT_FILE "${out}/qfix.1.gz" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of the man page failed: ${status}")
endif()
file(INSTALL DESTINATION "${mandir}/man1" TYPE FILE
  FILES "${out}/qfix.1.gz")
