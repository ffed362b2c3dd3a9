# What a build of qfix may be asked for, beyond CMake's own options:
#
#   -DQFIX_WERROR=ON      warnings are errors, for the host and the DOS
#                         code alike: the project's CI and development
#                         (.ci/run, tools/test-all) turn it on; a user's
#                         build does not stop at a new compiler's warning.
#   -DQFIX_HARDENING=OFF  the Linux programs without the hardening a
#                         Debian build gives (cmake/hardening.cmake).
#   -DBUILD_TESTING=OFF   no tests (CTest's option); they are also left
#                         out, with one line saying so, without GoogleTest.
#   -DQFIX_DOS=OFF        no QFIX.COM; it is also left out, with one line
#                         saying so, when the compiler cannot make 16-bit
#                         x86 code (platform/dos/CMakeLists.txt).
#   -DQFIX_SYSTEMD_UNITDIR=DIR
#                         where the systemd units go, whatever the prefix
#                         (/usr/lib/systemd/system on Fedora and Arch);
#                         by default pkg-config systemd's
#                         systemdsystemunitdir when the install prefix is
#                         systemd's own, else PREFIX/lib/systemd/system
#                         (systemd/install.cmake).
#   -DQFIX_PACKAGE_MAINTAINER="Name <address>"
#                         the maintainer the .deb and the RPM name; by
#                         default the project's own contact, whose packaging
#                         files these are. Whoever builds the packages for
#                         their own machines or distribution names
#                         themselves.
option(QFIX_WERROR "Treat compiler warnings as errors" OFF)
set(QFIX_SYSTEMD_UNITDIR "" CACHE STRING
  "Where the systemd units go (empty: from pkg-config systemd or the prefix)")
set(QFIX_PACKAGE_MAINTAINER
  "qfix maintainers <maintainers@users.noreply.c-seed-3b3a92f5.example>"
  CACHE STRING "The maintainer the packages name")
option(QFIX_HARDENING "Build the Linux programs hardened" ON)
option(QFIX_DOS "Build QFIX.COM when the compiler can" ON)

set(QFIX_WARNING_FLAGS -Wall -Wextra)
if(QFIX_WERROR)
  list(APPEND QFIX_WARNING_FLAGS -Werror)
endif()
