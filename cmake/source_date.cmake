# The time the build stamps into what it ships (the DOS package's dates and
# its LSM entry, the Debian package's file times), so that two builds of the
# same sources give the same bytes:
#
#   QFIX_SOURCE_DATE_EPOCH   seconds since 1970, UTC
#   QFIX_SOURCE_DATE         the same day as YYYY-MM-DD
#
# $SOURCE_DATE_EPOCH at configure time when it is set, else the date of
# doc/changelog's latest entry (its trailer line), as a Debian build takes
# it.
set(qfix_changelog ${PROJECT_SOURCE_DIR}/doc/changelog)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${qfix_changelog})
endif()

# qfix_days_from_civil(<out> <year> <month> <day>): the days from
# 1970-01-01 to that date of the proleptic Gregorian calendar.
function(qfix_days_from_civil out y m d)
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR mp "${m} + 9")
  else()
    math(EXPR mp "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(QFIX_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT QFIX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR
      "SOURCE_DATE_EPOCH=${QFIX_SOURCE_DATE_EPOCH} is not a number of seconds")
  endif()
else()
  file(STRINGS ${qfix_changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailer MATCHES
      "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR
      "doc/changelog: its latest entry has no trailer line with a date")
  endif()
  foreach(part 1 2 3 4 5 6 7 8 9)
    set(v${part} "${CMAKE_MATCH_${part}}")
  endforeach()
  list(FIND months ${v2} month)
  if(month EQUAL -1)
    message(FATAL_ERROR "doc/changelog: no month ${v2}")
  endif()
  math(EXPR month "${month} + 1")
  qfix_days_from_civil(days ${v3} ${month} ${v1})
  math(EXPR QFIX_SOURCE_DATE_EPOCH
    "${days} * 86400 + ${v4} * 3600 + ${v5} * 60 + ${v6} - (${v7}1) * (${v8} * 3600 + ${v9} * 60)")
endif()
# string(TIMESTAMP) gives the time of $SOURCE_DATE_EPOCH when it is set.
set(saved "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${QFIX_SOURCE_DATE_EPOCH})
string(TIMESTAMP QFIX_SOURCE_DATE "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved}")
