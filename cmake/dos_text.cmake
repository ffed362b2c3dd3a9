# cmake -DIN=<file> -DOUT=<file> -P dos_text.cmake
#
# Writes the text file IN as the DOS text file OUT: each LF becomes CR LF.
# Fails unless IN holds only printable ASCII (20h to 7Eh, bytes that code
# page 437 shows as ASCII does) and LF, every line is at most 80 columns,
# and the last line has its LF.
file(READ "${IN}" text)
if(text STREQUAL "")
  message(FATAL_ERROR "${IN}: empty")
endif()
if(text MATCHES "[^\n -~]")
  message(FATAL_ERROR "${IN}: holds a byte other than printable ASCII and LF")
endif()
set(rest "${text}")
set(line 1)
while(NOT rest STREQUAL "")
  string(FIND "${rest}" "\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${IN}: line ${line} has no line end")
  endif()
  if(end GREATER 80)
    message(FATAL_ERROR "${IN}: line ${line} is ${end} columns, over 80")
  endif()
  math(EXPR next "${end} + 1")
  string(SUBSTRING "${rest}" ${next} -1 rest)
  math(EXPR line "${line} + 1")
endwhile()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
