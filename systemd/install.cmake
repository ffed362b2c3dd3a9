# Installs the systemd units and the logrotate file, run by `cmake --install`
# and by cpack with the prefix given then: the service starts
# PREFIX/bin/qfix. Under the prefix /usr (the package) the units go to
# /lib/systemd/system and the logrotate file to /etc/logrotate.d, as
# Debian places them; under any other prefix both stay below it.
# QFIX_SOURCE_DIR, QFIX_BINARY_DIR, QFIX_INSTALL_ETC and QFIX_INSTALL_KEY
# are set by the install code before (cmake/install_paths.cmake).
set(qfix_prefix "${CMAKE_INSTALL_PREFIX}")
if(qfix_prefix STREQUAL "/usr")
  set(qfix_units /lib/systemd/system)
else()
  set(qfix_units "${qfix_prefix}/lib/systemd/system")
endif()
set(QFIX_BINARY "${qfix_prefix}/bin/qfix")
# Configured in a directory of this install's own.
set(qfix_unit_dir "${QFIX_BINARY_DIR}/systemd/${QFIX_INSTALL_KEY}")
configure_file("${QFIX_SOURCE_DIR}/systemd/qfix@.service.in"
  "${qfix_unit_dir}/qfix@.service" @ONLY)
file(INSTALL DESTINATION "${qfix_units}" TYPE FILE
  FILES "${qfix_unit_dir}/qfix@.service"
        "${QFIX_SOURCE_DIR}/systemd/qfix@.timer")
file(INSTALL DESTINATION "${QFIX_INSTALL_ETC}/logrotate.d" TYPE FILE RENAME qfix
  FILES "${QFIX_SOURCE_DIR}/systemd/logrotate")
