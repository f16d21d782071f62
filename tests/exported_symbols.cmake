# Checks that the shared library exports exactly the names of its version
# script, and nothing else: no C++ symbol, no internal helper.
execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${LIBRARY}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  list(APPEND exported "${name}")
endforeach()
list(SORT exported)

file(READ "${VERSION_SCRIPT}" script)
string(REGEX MATCH "global:(.*)local:" globals "${script}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*;" names "${CMAKE_MATCH_1}")
list(TRANSFORM names REPLACE ";" "")
list(SORT names)

if(NOT exported STREQUAL names)
  string(REPLACE ";" "\n  " e "${exported}")
  string(REPLACE ";" "\n  " n "${names}")
  message(FATAL_ERROR "exported:\n  ${e}\nexpected:\n  ${n}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported names, as listed")
