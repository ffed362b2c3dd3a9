# The hardening a Debian build gives its programs (dpkg-buildflags with
# hardening=+all), for every program of the host build, qfix first; the
# DOS code has flags of its own (platform/dos/CMakeLists.txt) and is not
# touched:
#
#   -fstack-protector-strong           canaries in frames with arrays
#   -fstack-clash-protection           stack probes past the guard page
#   -fcf-protection                    control-flow markers (x86)
#   -D_FORTIFY_SOURCE=2                checked string and memory calls,
#                                      where the code is optimised
#   position-independent executables   ASLR for the program's own code
#   -Wl,-z,relro -Wl,-z,now            relocations read-only after start,
#                                      every symbol bound at start
#
# Each compiler flag only where the compiler takes it.
if(NOT QFIX_HARDENING)
  return()
endif()
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

foreach(flag -fstack-protector-strong -fstack-clash-protection
    -fcf-protection)
  string(MAKE_C_IDENTIFIER "QFIX_HAS${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    add_compile_options(${flag})
  endif()
endforeach()
# _FORTIFY_SOURCE needs the optimiser: not in a Debug build. A compiler
# that defines it already (some distributions' do) gets this level.
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
  "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")

# Every object as position-independent code for an executable (the project
# builds no shared library), every program linked as one.
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES C CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  add_compile_options(-fPIE)
  add_link_options(-pie)
else()
  message(STATUS "qfix: the linker makes no position-independent "
    "executables: ${pie_output}")
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)
