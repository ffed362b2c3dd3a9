# Installs the systemd units and the logrotate file, run by `cmake --install`
# and by cpack with the prefix given then: the service starts
# PREFIX/bin/qfix. Under the prefix /usr (the package) the units go to
# /lib/systemd/system and the logrotate file to /etc/logrotate.d, as
# Debian places them; under any other prefix both stay below it.
# QFIX_SOURCE_DIR and QFIX_BINARY_DIR are set by the install code before.
set(qfix_prefix "${CMAKE_INSTALL_PREFIX}")
if(qfix_prefix STREQUAL "/usr")
  set(qfix_units /lib/systemd/system)
  set(qfix_etc /etc)
else()
  set(qfix_units "${qfix_prefix}/lib/systemd/system")
  set(qfix_etc "${qfix_prefix}/etc")
endif()
set(QFIX_BINARY "${qfix_prefix}/bin/qfix")
# Configured in a directory of this install's own: installs under other
# prefixes or staging roots (the tests run several at once) must not write
# the same file.
string(MD5 install_key "$ENV{DESTDIR}|${qfix_prefix}")
set(qfix_unit_dir "${QFIX_BINARY_DIR}/systemd/${install_key}")
configure_file("${QFIX_SOURCE_DIR}/systemd/qfix@.service.in"
  "${qfix_unit_dir}/qfix@.service" @ONLY)
file(INSTALL DESTINATION "${qfix_units}" TYPE FILE
  FILES "${qfix_unit_dir}/qfix@.service"
        "${QFIX_SOURCE_DIR}/systemd/qfix@.timer")
file(INSTALL DESTINATION "${qfix_etc}/logrotate.d" TYPE FILE RENAME qfix
  FILES "${QFIX_SOURCE_DIR}/systemd/logrotate")
