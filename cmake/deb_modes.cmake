# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): the
# members of each .deb's outer ar archive (debian-binary, control.tar.gz,
# data.tar.gz) get mode 0644, the mode dpkg-deb gives them, in place of the
# one the umask of the user who ran cpack gave the files it wrote, so that
# the package's bytes do not depend on that umask.
find_program(qfix_dd dd REQUIRED)
set(mode_file "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
file(WRITE "${mode_file}" "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb}: not an ar archive")
  endif()
  file(SIZE "${deb}" total)
  set(at 8)
  while(at LESS total)
    # A member's header: name (16), time (12), owner (6), group (6), mode
    # (8), size (10), 0x60 0x0A; the member follows, padded to even.
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(LENGTH "${header}" length)
    string(SUBSTRING "${header}" 58 2 end)
    if(NOT length EQUAL 60 OR NOT end STREQUAL "`\n")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${at}")
    endif()
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND "${qfix_dd}" "of=${deb}" bs=1 seek=${mode_at}
                            count=8 conv=notrunc status=none
      INPUT_FILE "${mode_file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${deb}: cannot set the mode of a member: ${status}")
    endif()
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
