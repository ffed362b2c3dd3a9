# Two builds of the same sources give the same bytes, wherever they are
# made: the paths of the source and build trees are kept out of the objects
# (debug information and file names; -ffile-prefix-map writes them as "."
# and "build"), cpack stamps the package's files and archives with the
# source date (cmake/source_date.cmake) unless $SOURCE_DATE_EPOCH says
# otherwise when it runs, and neither the package's directories nor its
# outer archive's members take their modes from the umask. The DOS package gets its date in
# cmake/dos_dist.cmake; QFIX.COM holds no path or time.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-ffile-prefix-map=/a=b QFIX_HAS_FILE_PREFIX_MAP)
if(QFIX_HAS_FILE_PREFIX_MAP)
  # The build tree's map comes last: GCC takes the last that matches, and
  # the build tree may lie inside the source tree.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()

# Directories the install makes are 0755 whatever the umask of the one who
# builds, in the package as in a plain install.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE
  OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

# The .deb's outer members with the modes dpkg-deb gives them.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_modes.cmake)

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceDate.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
"# Written by cmake/reproducible.cmake: the time cpack stamps the package
# with, the build's source date unless the caller set one.
if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")
  set(ENV{SOURCE_DATE_EPOCH} ${QFIX_SOURCE_DATE_EPOCH})
endif()
")
