# The Debian package python3-tarvo: the Python client (python/), for Debian's
# python3, the same on every architecture. Its modules are installed by
# python/CMakeLists.txt (component python); included by packaging.cmake
# before CPack.

set(TARVO_PYTHON_PACKAGE python3-tarvo)
list(APPEND CPACK_COMPONENTS_ALL python)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" RENAME copyright
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${TARVO_PYTHON_PACKAGE}" COMPONENT python)
install(FILES "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${TARVO_PYTHON_PACKAGE}" COMPONENT python)

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "${TARVO_PYTHON_PACKAGE}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Standard library only; tested with Debian 12's python3.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any (>= 3.11~)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "tarvo-tools")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "WLAN radio test daemon client for Python 3
The module tarvo speaks the protocol of tarvod, the daemon that serves WLAN
test commands to test stations, on its Unix socket or on TCP with the
challenge-response handshake: structured requests answered with each
command's outcome and reading, and plain command lines, for station
scripts.")
# Byte code is compiled at install and removed before removal, as Debian's
# other Python packages do, so that a purge leaves nothing behind.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/python/debian/postinst" "${PROJECT_SOURCE_DIR}/python/debian/prerm")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
