# Run by `cmake --install` and by cpack before cmake/install_man.cmake and
# systemd/install.cmake, with the prefix given then: what both take from
# the prefix of this install, so that the man page names the logrotate file
# where the install puts it.
#
#   QFIX_INSTALL_ETC   CMAKE_INSTALL_SYSCONFDIR as configured: an absolute
#                      one as it is, a relative one under the prefix, but
#                      /etc under the prefix /usr (as GNUInstallDirs has it)
#   QFIX_INSTALL_UNITS where the systemd units go: QFIX_SYSTEMD_UNITDIR when
#                      set, else /usr/lib/systemd/system in the RPM
#                      (cmake/cpack_project.cmake), else
#                      systemd's own unit directory when the prefix is
#                      systemd's, else PREFIX/lib/systemd/system
#   QFIX_INSTALL_KEY   names the build tree's directories of this install's
#                      own files: installs under other prefixes or staging
#                      roots (the tests run several at once) must not write
#                      the same files
#
# qfix_under_prefix(OUT DIR) sets OUT to DIR, a directory as GNUInstallDirs
# gives it: an absolute one as it is, a relative one under the prefix.
function(qfix_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND QFIX_SYSCONFDIR STREQUAL "etc")
  set(QFIX_INSTALL_ETC /etc)
else()
  qfix_under_prefix(QFIX_INSTALL_ETC "${QFIX_SYSCONFDIR}")
endif()
if(NOT QFIX_SYSTEMD_UNITDIR STREQUAL "")
  set(QFIX_INSTALL_UNITS "${QFIX_SYSTEMD_UNITDIR}")
elseif("$ENV{QFIX_PACKAGE_FORMAT}" STREQUAL "rpm")
  set(QFIX_INSTALL_UNITS /usr/lib/systemd/system)
elseif(NOT QFIX_SYSTEMD_PC_UNITDIR STREQUAL "" AND
       CMAKE_INSTALL_PREFIX STREQUAL QFIX_SYSTEMD_PREFIX)
  set(QFIX_INSTALL_UNITS "${QFIX_SYSTEMD_PC_UNITDIR}")
else()
  set(QFIX_INSTALL_UNITS "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
string(MD5 QFIX_INSTALL_KEY "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
