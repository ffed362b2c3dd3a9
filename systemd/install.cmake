# Installs the systemd units, the example drop-in and the logrotate file,
# run by `cmake --install` and by cpack with the prefix given then: the
# service starts PREFIX/bin/qfix. The units go where
# cmake/install_paths.cmake says (QFIX_INSTALL_UNITS), the logrotate file
# to QFIX_INSTALL_ETC/logrotate.d, the drop-in to DOCDIR/examples.
# QFIX_SOURCE_DIR, QFIX_BINARY_DIR, QFIX_BINDIR, QFIX_DOCDIR,
# QFIX_INSTALL_ETC, QFIX_INSTALL_UNITS and QFIX_INSTALL_KEY are set by the
# install code before, which defines qfix_under_prefix too
# (cmake/install.cmake, cmake/install_paths.cmake).
set(qfix_prefix "${CMAKE_INSTALL_PREFIX}")
qfix_under_prefix(qfix_BINDIR "${QFIX_BINDIR}")
qfix_under_prefix(qfix_DOCDIR "${QFIX_DOCDIR}")
set(QFIX_BINARY "${qfix_BINDIR}/qfix")
set(QFIX_DROPIN_EXAMPLE "${qfix_DOCDIR}/examples/qfix@.service.d/user.conf")
# Configured in a directory of this install's own.
set(qfix_unit_dir "${QFIX_BINARY_DIR}/systemd/${QFIX_INSTALL_KEY}")
configure_file("${QFIX_SOURCE_DIR}/systemd/qfix@.service.in"
  "${qfix_unit_dir}/qfix@.service" @ONLY)
file(INSTALL DESTINATION "${QFIX_INSTALL_UNITS}" TYPE FILE
  FILES "${qfix_unit_dir}/qfix@.service"
        "${QFIX_SOURCE_DIR}/systemd/qfix@.timer"
        "${QFIX_SOURCE_DIR}/systemd/qfix@.path")
file(INSTALL DESTINATION "${qfix_DOCDIR}/examples/qfix@.service.d" TYPE FILE
  FILES "${QFIX_SOURCE_DIR}/systemd/examples/user.conf")
file(INSTALL DESTINATION "${QFIX_INSTALL_ETC}/logrotate.d" TYPE FILE RENAME qfix
  FILES "${QFIX_SOURCE_DIR}/systemd/logrotate")
# The .deb's lintian overrides, with their reasons.
if("$ENV{QFIX_PACKAGE_FORMAT}" STREQUAL "deb")
  file(INSTALL DESTINATION "${qfix_prefix}/share/lintian/overrides" TYPE FILE
    RENAME qfix FILES "${QFIX_SOURCE_DIR}/systemd/deb/lintian-overrides")
endif()
