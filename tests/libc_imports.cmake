cmake_minimum_required(VERSION 3.25)
# Checks that the given programs and libraries import from the C library
# only the names listed in ALLOWED (abi/libc-imports.txt). The C library's
# names are those bound to a GLIBC_ symbol version; the C++ runtime's, the
# compiler runtime's and the other libraries' are not checked here.
#   cmake -DNM=<nm> -DALLOWED=<list> -DFILES=<file;file...> -P libc_imports.cmake
file(STRINGS "${ALLOWED}" lines)
set(allowed "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
    list(APPEND allowed "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(status 0)
foreach(f IN LISTS FILES)
  execute_process(COMMAND "${NM}" -D --undefined-only "${f}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${f}")
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*@+GLIBC_[0-9.]+" imports "${listing}")
  set(unknown "")
  foreach(i IN LISTS imports)
    string(REGEX REPLACE "@.*" "" name "${i}")
    if(NOT name IN_LIST allowed)
      list(APPEND unknown "${name}")
    endif()
  endforeach()
  list(LENGTH imports count)
  if(unknown)
    list(REMOVE_DUPLICATES unknown)
    string(REPLACE ";" " " unknown "${unknown}")
    message(SEND_ERROR "${f} imports from the C library what ${ALLOWED} does not list: ${unknown}\n"
      "Use an interface that Android's C library has at API level 28, or list this one with its level.")
  else()
    message(STATUS "${f}: ${count} C library imports, all listed")
  endif()
endforeach()
