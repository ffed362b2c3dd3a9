# Read by cpack for each package it makes, before the install into the
# package's tree: which package that is, for the install scripts
# (QFIX_PACKAGE_FORMAT, "deb" or "rpm"). The RPM puts the units where
# RPM-based systems keep them (cmake/install_paths.cmake), the .deb carries
# its lintian overrides (systemd/install.cmake).
if(CPACK_GENERATOR STREQUAL "RPM")
  set(ENV{QFIX_PACKAGE_FORMAT} rpm)
elseif(CPACK_GENERATOR STREQUAL "DEB")
  set(ENV{QFIX_PACKAGE_FORMAT} deb)
else()
  unset(ENV{QFIX_PACKAGE_FORMAT})
endif()
