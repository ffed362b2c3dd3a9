# Installing qfix like a Unix tool, and its Debian package.
#
#   cmake --install build --prefix DIR    DIR/bin/qfix,
#                                         DIR/share/man/man1/qfix.1,
#                                         DIR/share/doc/qfix/README.md
#   cd build && cpack -G DEB              qfix_VERSION_ARCH.deb of that tree
include(GNUInstallDirs)

if(TARGET qfix)
  install(TARGETS qfix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/doc/qfix.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME qfix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qfix maintainers")
set(CPACK_PACKAGE_CONTACT "qfix maintainers <maintainers@users.noreply.c-seed-3b3a92f5.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "cut the comments out of the recipient lists in a mail outbox")
set(CPACK_PACKAGE_DESCRIPTION
  "qfix takes the recipient files of a mail gateway's outbox one at a time, cuts the parenthesised comment out of every recipient line, logs each line old and new, and has its command interpreter copy the result back over the file with a copy that loses nothing.")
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
set(CPACK_GENERATOR DEB)
include(CPack)
