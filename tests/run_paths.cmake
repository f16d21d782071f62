cmake_minimum_required(VERSION 3.25)
# Checks that no run path of the given programs and libraries, and of those
# that an install of the build puts into PREFIX, holds an empty entry (the
# current directory) or a relative one (a directory under the current one):
# every entry is an absolute directory or one under $ORIGIN.
#   cmake -DFILES=<file;file...> -DBINARY_DIR=<build> -DPREFIX=<scratch> -P run_paths.cmake
set(status 0)
function(check_run_paths f)
  file(READ_ELF "${f}" RPATH rpath RUNPATH runpath)
  foreach(kind rpath runpath)
    if(NOT DEFINED ${kind})
      continue()
    endif()
    # CMake gives the entries as a list: an empty entry is a leading, a
    # trailing or a doubled separator, or nothing at all.
    set(entries "${${kind}}")
    if(entries STREQUAL "" OR entries MATCHES "^;" OR entries MATCHES ";$" OR entries MATCHES ";;")
      string(REPLACE ";" ":" shown "${entries}")
      message(SEND_ERROR "${f}: the ${kind} \"${shown}\" holds an empty entry")
    endif()
    foreach(e IN LISTS entries)
      if(NOT e STREQUAL "" AND NOT e MATCHES "^/" AND NOT e MATCHES "^\\$ORIGIN(/|$)" AND NOT e MATCHES "^\\$\\{ORIGIN\\}(/|$)")
        message(SEND_ERROR "${f}: the ${kind} entry \"${e}\" is relative")
      endif()
    endforeach()
  endforeach()
endfunction()

foreach(f IN LISTS FILES)
  check_run_paths("${f}")
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${PREFIX} failed")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${PREFIX}/bin/*" "${PREFIX}/lib/*.so*")
if(NOT installed)
  message(FATAL_ERROR "the install put no programs or libraries into ${PREFIX}")
endif()
foreach(f IN LISTS installed)
  if(NOT IS_SYMLINK "${f}")
    check_run_paths("${f}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
