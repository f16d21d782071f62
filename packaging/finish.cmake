# Run by CPack on the packages it made: what CPack cannot say in a control
# file. The library's package takes ldconfig through its trigger
# (libtarvo1.triggers), so the postinst and postrm that CPack writes to call
# ldconfig go; each package gets the fields that CPack has no variable for:
# Multi-Arch, and for tarvo-tools the sources that its statically linked
# tool carries (Built-Using). Each package is rebuilt with dpkg-deb, its files and
# their checksums as they were.

set(work "${CPACK_TOPLEVEL_DIRECTORY}/tarvo-finish")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(REMOVE_RECURSE "${work}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${work}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  file(STRINGS "${work}/DEBIAN/control" package REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" package "${package}")

  if(package STREQUAL CPACK_DEBIAN_RUNTIME_PACKAGE_NAME)
    foreach(script postinst postrm)
      if(EXISTS "${work}/DEBIAN/${script}")
        file(READ "${work}/DEBIAN/${script}" text)
        if(NOT text MATCHES "ldconfig")
          message(FATAL_ERROR "${deb}: a ${script} of unknown purpose")
        endif()
        file(REMOVE "${work}/DEBIAN/${script}")
      endif()
    endforeach()
  endif()

  # The fields that CPack does not write (Multi-Arch, Built-Using), from
  # CPACK_TARVO_FIELDS_<package>: a list of "Field: value" lines.
  if(NOT "${CPACK_TARVO_FIELDS_${package}}" STREQUAL "")
    file(READ "${work}/DEBIAN/control" control)
    list(JOIN CPACK_TARVO_FIELDS_${package} "\n" fields)
    string(REGEX REPLACE "\n(Description: )" "\n${fields}\n\\1" control "${control}")
    file(WRITE "${work}/DEBIAN/control" "${control}")
  endif()

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${work}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${deb} failed")
  endif()
endforeach()
file(REMOVE_RECURSE "${work}")
