# The tarvo-test-dkms package: the test interface's kernel module as sources
# for DKMS, which builds and installs it for each installed kernel
# (kernel/dkms.conf). Architecture-independent; depends on dkms. Its
# maintainer scripts add, build and install the module on configure and
# remove it from every kernel before removal.
set(tarvo_dkms_dir "src/tarvo-test-${PROJECT_VERSION}")
configure_file("${PROJECT_SOURCE_DIR}/kernel/dkms.conf" "${PROJECT_BINARY_DIR}/dkms/dkms.conf" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/dkms/dkms.conf" DESTINATION "${tarvo_dkms_dir}" COMPONENT dkms)
install(FILES "${PROJECT_SOURCE_DIR}/kernel/Kbuild" "${PROJECT_SOURCE_DIR}/kernel/tarvo_main.c"
  DESTINATION "${tarvo_dkms_dir}/kernel" COMPONENT dkms)
install(FILES "${PROJECT_SOURCE_DIR}/model/tarvo_model.h" DESTINATION "${tarvo_dkms_dir}/model" COMPONENT dkms)
install(FILES "${PROJECT_SOURCE_DIR}/protocol/attrs.h" "${PROJECT_SOURCE_DIR}/protocol/commands.def"
  "${PROJECT_SOURCE_DIR}/protocol/answers.def"
  DESTINATION "${tarvo_dkms_dir}/protocol" COMPONENT dkms)
# The module tree builds by itself: the family's header kept in kernel/,
# the model's source built from model/.
install(FILES "${PROJECT_SOURCE_DIR}/kernel/tarvo_genl.h" "${PROJECT_SOURCE_DIR}/kernel/Makefile"
  DESTINATION "${tarvo_dkms_dir}/kernel" COMPONENT dkms)
install(FILES "${PROJECT_SOURCE_DIR}/model/tarvo_model.c" DESTINATION "${tarvo_dkms_dir}/model" COMPONENT dkms)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" RENAME copyright
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/tarvo-test-dkms" COMPONENT dkms)

foreach(script postinst prerm)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/dkms/${script}" "${PROJECT_BINARY_DIR}/dkms/${script}" @ONLY)
endforeach()
list(APPEND CPACK_COMPONENTS_ALL dkms)
set(CPACK_DEBIAN_DKMS_PACKAGE_NAME tarvo-test-dkms)
set(CPACK_DEBIAN_DKMS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DKMS_PACKAGE_SECTION kernel)
set(CPACK_DEBIAN_DKMS_PACKAGE_DEPENDS "dkms")
set(CPACK_DEBIAN_DKMS_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DKMS_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/dkms/postinst;${PROJECT_BINARY_DIR}/dkms/prerm")
set(CPACK_DEBIAN_DKMS_DESCRIPTION "WLAN radio test interface kernel module (DKMS)
The generic-netlink test interface tarvo_test as a kernel module with the
simulated radio, as sources that DKMS builds for each installed kernel.")
