# Installing qfix like a Unix tool, and its Debian package.
#
#   cmake --install build --prefix DIR    DIR/bin/qfix,
#                                         DIR/share/man/man1/qfix.1.gz,
#                                         DIR/share/doc/qfix/README.md,
#                                         DIR/share/doc/qfix/copyright,
#                                         DIR/share/doc/qfix/changelog.gz,
#                                         DIR/share/qfix/dos/QFIX.COM,
#                                         DIR/share/qfix/dos/QFIX.TXT,
#                                         DIR/share/qfix/dos/LICENSE.TXT,
#                                         DIR/share/qfix/dos/QFIX.ZIP
#                                         (cmake/dos_dist.cmake)
#   cd build && cpack -G DEB              qfix_VERSION_ARCH.deb of that tree
#   cd build && cpack -G RPM              qfix-VERSION-1.ARCH.rpm of it
#
# The package follows Debian's rules for a native package, so that lintian
# finds nothing to warn of: the licence as a machine-readable copyright file,
# a Debian-style changelog and the man page compressed with gzip -9n (no name,
# no time stamp, so the same sources give the same bytes); the man page names
# the paths under the prefix of the install (cmake/install_man.cmake).
include(GNUInstallDirs)

find_program(QFIX_GZIP gzip REQUIRED)
set(QFIX_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${QFIX_PACKAGE_DIR})

# qfix_gzip(<source> <output name>): <output name> in the package directory
# is <source> compressed with gzip -9n.
function(qfix_gzip source name)
  add_custom_command(
    OUTPUT ${QFIX_PACKAGE_DIR}/${name}
    COMMAND ${QFIX_GZIP} -9n -c ${source} > ${QFIX_PACKAGE_DIR}/${name}
    DEPENDS ${source}
    COMMENT "Compressing ${name}")
endfunction()
qfix_gzip(${PROJECT_SOURCE_DIR}/doc/changelog changelog.gz)
add_custom_target(qfix_package_files ALL
  DEPENDS ${QFIX_PACKAGE_DIR}/changelog.gz)

# The copyright file in the machine-readable format, made from LICENSE: its
# copyright line, and its text as the licence paragraph (each line indented
# by one space, an empty line as " .").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE QFIX_LICENSE_LINES)
set(QFIX_COPYRIGHT_HOLDER "")
set(QFIX_LICENSE_TEXT "")
foreach(line IN LISTS QFIX_LICENSE_LINES)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(QFIX_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
  elseif(line STREQUAL "MIT License")
  elseif(line STREQUAL "")
    if(NOT QFIX_LICENSE_TEXT STREQUAL "")
      string(APPEND QFIX_LICENSE_TEXT " .\n")
    endif()
  else()
    string(APPEND QFIX_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
if(QFIX_COPYRIGHT_HOLDER STREQUAL "")
  message(FATAL_ERROR "LICENSE holds no line \"Copyright (c) ...\"")
endif()
string(REGEX REPLACE " \\.\n$" "" QFIX_LICENSE_TEXT "${QFIX_LICENSE_TEXT}")
file(WRITE ${QFIX_PACKAGE_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qfix
Upstream-Contact: qfix maintainers <maintainers@users.noreply.c-seed-3b3a92f5.example>

Files: *
Copyright: ${QFIX_COPYRIGHT_HOLDER}
License: Expat
Comment: The MIT licence, as LICENSE in the sources gives it.

License: Expat
${QFIX_LICENSE_TEXT}")

install(TARGETS qfix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# What the install scripts below take from the build and from the prefix of
# the install.
# systemd's own prefix and unit directory, as its pkg-config file gives
# them, for systemd/install.cmake; empty without either.
set(QFIX_SYSTEMD_PREFIX "")
set(QFIX_SYSTEMD_PC_UNITDIR "")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(QFIX_SYSTEMD_PREFIX systemd prefix)
  pkg_get_variable(QFIX_SYSTEMD_PC_UNITDIR systemd systemdsystemunitdir)
endif()
install(CODE "set(QFIX_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(QFIX_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
set(QFIX_GZIP \"${QFIX_GZIP}\")
set(QFIX_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
set(QFIX_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
set(QFIX_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
set(QFIX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(QFIX_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
set(QFIX_SYSTEMD_UNITDIR \"${QFIX_SYSTEMD_UNITDIR}\")
set(QFIX_SYSTEMD_PREFIX \"${QFIX_SYSTEMD_PREFIX}\")
set(QFIX_SYSTEMD_PC_UNITDIR \"${QFIX_SYSTEMD_PC_UNITDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_paths.cmake)
# The man page, with the paths of the prefix it is installed under.
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_man.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${QFIX_PACKAGE_DIR}/copyright
  ${QFIX_PACKAGE_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The systemd units (qfix@.service, qfix@.timer) and the logrotate file of
# the cron recipe, with paths that follow the prefix of the install.
install(SCRIPT ${PROJECT_SOURCE_DIR}/systemd/install.cmake)
# The logrotate file is the admin's to change: a conffile. The maintainer
# scripts tell systemd of the units and, when the package goes, stop and
# disable the instances enabled (systemd/deb/).
file(WRITE ${QFIX_PACKAGE_DIR}/conffiles "/etc/logrotate.d/qfix\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QFIX_PACKAGE_DIR}/conffiles
  ${PROJECT_SOURCE_DIR}/systemd/deb/postinst
  ${PROJECT_SOURCE_DIR}/systemd/deb/prerm
  ${PROJECT_SOURCE_DIR}/systemd/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)

set(CPACK_PACKAGE_NAME qfix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qfix maintainers")
set(CPACK_PACKAGE_CONTACT "${QFIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "cut the comments out of the recipient lists in a mail outbox")
# The extended description, in lines that fit 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"qfix takes the recipient files of a mail gateway's outbox one at a time,
cuts the parenthesised comment out of every recipient line, logs each line
old and new, and has its command interpreter copy the result back over the
file with a copy that loses nothing.")
# A build that left QFIX.COM out (platform/dos/CMakeLists.txt) ships none.
if(TARGET qfix_com)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "

The package also carries QFIX.COM, the same program for DOS, with its
guide and its licence as DOS text files, in /usr/share/qfix/dos/, for the
machines that the gateway serves.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binary itself (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories the package shares with the system stay theirs, with their
# usual owner and mode.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The RPM (cpack -G RPM) of the same tree, with the units where RPM-based
# systems keep them (cmake/cpack_project.cmake) and the logrotate file as
# a config file. It owns only its own directories.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_SUMMARY
  "Cut the comments out of the recipient lists in a mail outbox")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# The logrotate file names logrotate, which an RPM must require.
set(CPACK_RPM_PACKAGE_REQUIRES logrotate)
set(CPACK_RPM_USER_FILELIST "%config(noreplace) /etc/logrotate.d/qfix")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /etc/logrotate.d /usr/lib/systemd /usr/lib/systemd/system
  /usr/share/doc /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${QFIX_PACKAGE_MAINTAINER}")
# Its scriptlets are the .deb's maintainer scripts, each behind a line that
# turns RPM's argument (how many instances of the package remain) into the
# word dpkg passes. An erase takes the config files too, so after it the
# package is purged: what systemd kept of the instances goes as well.
function(qfix_rpm_scriptlet variable deb_script first_line)
  set(script ${PROJECT_SOURCE_DIR}/systemd/deb/${deb_script})
  file(READ ${script} body)
  string(REGEX REPLACE "^#![^\n]*\n" "" body "${body}")
  file(WRITE ${QFIX_PACKAGE_DIR}/rpm-${deb_script} "${first_line}\n${body}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
    CMAKE_CONFIGURE_DEPENDS ${script})
  set(${variable} ${QFIX_PACKAGE_DIR}/rpm-${deb_script} PARENT_SCOPE)
endfunction()
qfix_rpm_scriptlet(CPACK_RPM_POST_INSTALL_SCRIPT_FILE postinst
  "set -- configure")
qfix_rpm_scriptlet(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE prerm
  "if [ \"$1\" = 0 ]; then set -- remove; else set -- upgrade; fi")
qfix_rpm_scriptlet(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE postrm
  "if [ \"$1\" = 0 ]; then set -- purge; else set -- upgrade; fi")
# Which package is being made, for the install scripts; after the source
# date (cmake/reproducible.cmake wrote the file).
file(APPEND ${CPACK_PROJECT_CONFIG_FILE}
  "include(\"${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake\")\n")
set(CPACK_GENERATOR DEB)
include(CPack)
