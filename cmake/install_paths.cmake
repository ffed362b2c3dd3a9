# Run by `cmake --install` and by cpack before cmake/install_man.cmake and
# systemd/install.cmake, with the prefix given then: what both take from
# the prefix of this install, so that the man page names the logrotate file
# where the install puts it.
#
#   QFIX_INSTALL_ETC   /etc under the prefix /usr (the package, as Debian
#                      places it), else PREFIX/etc
#   QFIX_INSTALL_KEY   names the build tree's directories of this install's
#                      own files: installs under other prefixes or staging
#                      roots (the tests run several at once) must not write
#                      the same files
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QFIX_INSTALL_ETC /etc)
else()
  set(QFIX_INSTALL_ETC "${CMAKE_INSTALL_PREFIX}/etc")
endif()
string(MD5 QFIX_INSTALL_KEY "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
