# Debian packages with CPack: the runtime library, named after its SONAME;
# the -dev package with the header, the pkg-config file, the CMake package and
# the library's manual page; and the programs. dpkg-shlibdeps computes the
# dependencies on libnl, liblog and the C and C++ runtimes.
#   cmake --workflow --preset package        (build/package/*.deb, amd64)
#   cmake --workflow --preset package-armhf  (build/package-armhf/*.deb)
# The presets set TARVO_DEBIAN_PACKAGE, which brings Debian's build flags and
# the packages' own files (packaging/): the machine-readable copyright,
# Debian's changelog, the library's symbols file and ldconfig trigger, the
# tools' maintainer scripts and systemd unit, and the finishing steps before
# and after CPack packs (packaging/stage.cmake, packaging/finish.cmake).

set(TARVO_PACKAGE_MAINTAINER "libtarvo developers <maintainers@libtarvo.invalid>" CACHE STRING
  "Maintainer field of the Debian packages")

set(TARVO_RUNTIME_PACKAGE "libtarvo${PROJECT_VERSION_MAJOR}")
set(components runtime devel tools)
set(packages "${TARVO_RUNTIME_PACKAGE}" libtarvo-dev tarvo-tools)
foreach(component package IN ZIP_LISTS components packages)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" RENAME copyright
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
  install(FILES "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VENDOR "libtarvo")
set(CPACK_PACKAGE_CONTACT "${TARVO_PACKAGE_MAINTAINER}")
# Each package has a synopsis of its own, the first line of its description.
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime devel tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE tarvo)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The tools' dependency on the library is the component dependency below;
# dpkg-shlibdeps finds the library in the staging tree, and liblog in its
# own directory, which the library reaches through its run path.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/src" "${AndroidLog_LIBRARY_DIR}")

set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "WLAN radio factory and engineering test library
libtarvo carries out the factory and engineering tests of a handset's WLAN
radio through the driver's generic-netlink test interface, for a host
process that serves test stations: its one entry point runs the test tool
with the words of a command and answers the station with one reply line.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${TARVO_RUNTIME_PACKAGE}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_TARVO_FIELDS_${TARVO_RUNTIME_PACKAGE} "Multi-Arch: same")
# The library package tells dpkg-shlibdeps of other builds what to depend on
# (its shlibs file; the Debian packages' build adds a symbols file).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEVEL_DESCRIPTION "WLAN radio test library - development files
The header, the pkg-config file, the CMake package (find_package(tarvo),
tarvo::tarvo) and the manual page of libtarvo, the library for the factory
and engineering tests of a handset's WLAN radio.")
set(CPACK_COMPONENT_DEVEL_DEPENDS runtime)
set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libtarvo-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
# Its files are the same on every architecture or lie in the architecture's
# own library directory.
set(CPACK_TARVO_FIELDS_libtarvo-dev "Multi-Arch: same")

if(TARGET tarvo-plan)
  set(plan_line "\ntarvo-plan runs YAML test plans on a station against several handsets
and writes a record, a JUnit file and a report of the results, and keeps
every run in an SQLite file or a PostgreSQL server, whose yields,
measurement spread and Cpk tarvo-stats reports.")
else()
  set(plan_line "")
endif()
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "WLAN radio test tools: test tool, simulator and daemon
tarvo carries out one test command against the WLAN driver's generic-netlink
test interface; tarvo-sim simulates that interface on a Unix socket for
machines without the radio; tarvod (with tarvod.service) serves test
stations with libtarvo over a Unix socket or TCP, and tarvoctl is its
command-line client.${plan_line}")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tarvo-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# Programs that serve whatever architecture asks: an interface of words,
# sockets and files.
set(CPACK_TARVO_FIELDS_tarvo-tools "Multi-Arch: foreign")

if(TARVO_DEBIAN_PACKAGE)
  include("${PROJECT_SOURCE_DIR}/packaging/debian.cmake")
endif()

# Further packages, each in a file of its own that adds its component to
# CPACK_COMPONENTS_ALL and sets its CPACK_DEBIAN_<COMPONENT>_* variables
# (and CPACK_TARVO_FIELDS_<package> for fields that CPack does not write).
foreach(extra package-dkms package-python)
  include(${extra} OPTIONAL)
endforeach()

include(package-dkms)
include(CPack)
