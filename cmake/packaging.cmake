# Debian packages with CPack: the runtime library, named after its SONAME;
# the -dev package with the header, the pkg-config file, the CMake package and
# the library's manual page; and the programs. dpkg-shlibdeps computes the
# dependencies on libnl, liblog and the C and C++ runtimes.
#   cmake --workflow --preset package    (build/package/*.deb)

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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WLAN radio factory and engineering test library")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime devel tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools' dependency on the library is the component dependency below;
# dpkg-shlibdeps finds the library in the staging tree.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/src")

set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "WLAN radio factory and engineering test library
libtarvo carries out the factory and engineering tests of a handset's WLAN
radio through the driver's generic-netlink test interface, for a host
process that serves test stations.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${TARVO_RUNTIME_PACKAGE}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library package tells dpkg-shlibdeps of other builds what to depend on
# (its shlibs file); CPack has its postinst run ldconfig.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEVEL_DESCRIPTION "WLAN radio test library - development files
The header, the pkg-config file, the CMake package (find_package(tarvo),
tarvo::tarvo) and the manual page of libtarvo.")
set(CPACK_COMPONENT_DEVEL_DEPENDS runtime)
set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libtarvo-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)

set(CPACK_DEBIAN_TOOLS_DESCRIPTION "WLAN radio test tools
tarvo carries out one test command against the driver's test interface,
tarvo-sim simulates that interface, tarvod serves test stations with
libtarvo, and tarvoctl is its client.")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tarvo-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)

include(package-dkms)
include(CPack)
