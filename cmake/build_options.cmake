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
option(QFIX_WERROR "Treat compiler warnings as errors" OFF)
option(QFIX_HARDENING "Build the Linux programs hardened" ON)
option(QFIX_DOS "Build QFIX.COM when the compiler can" ON)

set(QFIX_WARNING_FLAGS -Wall -Wextra)
if(QFIX_WERROR)
  list(APPEND QFIX_WARNING_FLAGS -Werror)
endif()
