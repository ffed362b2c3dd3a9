# Where cmake/install_paths.cmake puts the systemd units and the logrotate
# file, a line a case: the install prefix, CMAKE_INSTALL_SYSCONFDIR,
# QFIX_SYSTEMD_UNITDIR, systemd's pkg-config prefix and unit directory
# ("-" for none), the package cpack makes, then the two places wanted.
# Usage: cmake -DQFIX_SOURCE_DIR=DIR -P install_paths_test.cmake
set(cases
  # Debian 12's systemd: /usr is its prefix.
  "/usr etc - /usr /lib/systemd/system - /etc /lib/systemd/system"
  "/usr etc - /usr /lib/systemd/system deb /etc /lib/systemd/system"
  "/usr etc - /usr /lib/systemd/system rpm /etc /usr/lib/systemd/system"
  # Fedora and Arch give the option.
  "/usr etc /usr/lib/systemd/system /usr /usr/lib/systemd/system - /etc /usr/lib/systemd/system"
  "/usr/local etc - /usr /lib/systemd/system - /usr/local/etc /usr/local/lib/systemd/system"
  "/usr/local /etc - /usr /lib/systemd/system - /etc /usr/local/lib/systemd/system"
  "/opt/qfix etc /etc/systemd/system /usr /lib/systemd/system - /opt/qfix/etc /etc/systemd/system"
  # No pkg-config file for systemd.
  "/usr etc - - - - /etc /usr/lib/systemd/system"
  "/srv/x conf - - - - /srv/x/conf /srv/x/lib/systemd/system")
set(failed 0)
foreach(row IN LISTS cases)
  string(REPLACE " " ";" f "${row}")
  list(GET f 0 CMAKE_INSTALL_PREFIX)
  list(GET f 1 QFIX_SYSCONFDIR)
  list(GET f 2 QFIX_SYSTEMD_UNITDIR)
  list(GET f 3 QFIX_SYSTEMD_PREFIX)
  list(GET f 4 QFIX_SYSTEMD_PC_UNITDIR)
  list(GET f 5 format)
  list(GET f 6 want_etc)
  list(GET f 7 want_units)
  foreach(v QFIX_SYSTEMD_UNITDIR QFIX_SYSTEMD_PREFIX QFIX_SYSTEMD_PC_UNITDIR)
    if(${v} STREQUAL "-")
      set(${v} "")
    endif()
  endforeach()
  if(format STREQUAL "-")
    unset(ENV{QFIX_PACKAGE_FORMAT})
  else()
    set(ENV{QFIX_PACKAGE_FORMAT} ${format})
  endif()
  include(${QFIX_SOURCE_DIR}/cmake/install_paths.cmake)
  if(NOT QFIX_INSTALL_ETC STREQUAL want_etc OR
     NOT QFIX_INSTALL_UNITS STREQUAL want_units)
    message("FAIL: ${row}: the logrotate file in ${QFIX_INSTALL_ETC}, "
      "the units in ${QFIX_INSTALL_UNITS}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "install paths: some cases failed")
endif()
message("install paths: every case as wanted")
