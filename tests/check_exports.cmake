# Lists the dynamic symbols that LIBRARY defines and compares them with the
# public functions.
execute_process(COMMAND nm -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+ [TtWwDdBbRrVv]" entries "${listing}")
set(names "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${entry}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected FftDouble FftFloat ReadWaveData ReadWaveHeader)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()
message(STATUS "exported exactly: ${names}")
