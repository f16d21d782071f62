# Lists the symbols that an archive needs from outside and fails on any but
# memcpy and memset (and the sanitizers' own, in sanitized builds).
execute_process(COMMAND "${NM}" -u --format=posix "${ARCHIVE}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ARCHIVE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  if(line MATCHES ":$" OR name MATCHES "^(memcpy|memset|__asan_.*|__ubsan_.*|__tsan_.*|_GLOBAL_OFFSET_TABLE_)$")
    continue()
  endif()
  message(FATAL_ERROR "the simulator's core needs ${name}")
endforeach()
