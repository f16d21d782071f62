# The Debian packages' build: Debian's compiler and linker flags from
# dpkg-buildflags with every hardening feature (stack protector, fortified C
# library calls, relocations read-only and bound at load), for the packages'
# architecture, on top of the build type's own. Included before any target.

if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
else()
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0 OR arch STREQUAL "")
  message(FATAL_ERROR "TARVO_DEBIAN_PACKAGE: cannot tell the packages' Debian architecture (dpkg-dev installed?)")
endif()
set(TARVO_DEBIAN_ARCH "${arch}" CACHE INTERNAL "Debian architecture of the packages")

foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  # The source directory is the one whose paths -ffile-prefix-map shortens.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env DEB_HOST_ARCH=${TARVO_DEBIAN_ARCH} DEB_BUILD_MAINT_OPTIONS=hardening=+all
            dpkg-buildflags --get ${kind}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  set(debian_${kind} "${flags}")
endforeach()
string(APPEND CMAKE_C_FLAGS " ${debian_CPPFLAGS} ${debian_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${debian_LDFLAGS}")
endforeach()
message(STATUS "Debian build flags for ${TARVO_DEBIAN_ARCH}: ${debian_CPPFLAGS} ${debian_CXXFLAGS} ${debian_LDFLAGS}")
