# Run by CPack on the staged packages, before it packs them (the packages'
# finishing that Debian's helpers do): manual pages compressed, binaries
# stripped of what only the build needs, and each package's documentation -
# the machine-readable copyright, Debian's changelog and the upstream
# changelog, compressed.

set(source "${CPACK_TARVO_SOURCE_DIR}")
file(GLOB components LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")

function(compress file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# The top entry of Debian's changelog is the packages' version.
file(STRINGS "${source}/packaging/changelog" top LIMIT_COUNT 1)
if(NOT top MATCHES "^tarvo \\(${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${top}', not with version "
    "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}: add its entry")
endif()

foreach(root IN LISTS components)
  if(NOT IS_DIRECTORY "${root}")
    continue()
  endif()
  get_filename_component(component "${root}" NAME)
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  if(package STREQUAL "")
    string(TOLOWER "${CPACK_PACKAGE_NAME}-${component}" package)
  endif()

  file(GLOB_RECURSE pages "${root}/usr/share/man/*")
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      compress("${page}")
    endif()
  endforeach()

  # As dh_strip does: no compiler identification or notes in shipped ELF files.
  file(GLOB_RECURSE files "${root}/*")
  foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND "${CPACK_TARVO_OBJCOPY}" --remove-section=.comment --remove-section=.note "${file}"
        RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "objcopy ${file} failed")
      endif()
    endif()
  endforeach()

  set(doc "${root}/usr/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(REMOVE "${doc}/CHANGELOG.md")
  configure_file("${source}/packaging/copyright" "${doc}/copyright" COPYONLY)
  configure_file("${source}/packaging/changelog" "${doc}/changelog.Debian" COPYONLY)
  configure_file("${source}/CHANGELOG.md" "${doc}/changelog" COPYONLY)
  compress("${doc}/changelog.Debian")
  compress("${doc}/changelog")
  file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian.gz" "${doc}/changelog.gz"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
