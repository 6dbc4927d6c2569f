# What an installed kit offers other builds: the CMake package beside qel.pc.
include(CMakePackageConfigHelpers)
set(QEL_CMAKE_DIR lib/cmake/qel)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qelConfig.cmake INSTALL_DESTINATION ${QEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(EXPORT qelTargets NAMESPACE qel:: DESTINATION ${QEL_CMAKE_DIR} COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/qelConfig.cmake ${CMAKE_BINARY_DIR}/qelConfigVersion.cmake
  DESTINATION ${QEL_CMAKE_DIR} COMPONENT dev)

# Without dpkg-shlibdeps and file, cpack still makes packages, but without their library
# dependencies: say so at configuration.
find_program(QEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(QEL_FILE_PROGRAM file)
if(NOT QEL_DPKG_SHLIBDEPS OR NOT QEL_FILE_PROGRAM)
  message(STATUS "Debian packages would lack their library dependencies: dpkg-shlibdeps and file "
    "(dpkg-dev file) are missing; ${CMAKE_SOURCE_DIR}/setup.sh installs them")
endif()

# Debian packages: qel (everything a program needs at run time) and qel-dev (headers, static
# libraries, pkg-config files, the CMake package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qel)
set(CPACK_PACKAGE_VENDOR "KQ-7420 kit developers")
set(CPACK_PACKAGE_CONTACT "KQ-7420 kit developers <kit@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KQ-7420 analog I/O card kit")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/package_files.cmake)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME qel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION science)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "KQ-7420 analog I/O card kit: libraries, host and tools
 The shared client library, the platform layer, the card module kq7420,
 the kernel host qel-kernel with its systemd user units, the tools
 trimtool, boardcheck and qel-record, and their manual pages.")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
if(QEL_PYTHON_DEB_DEPENDS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${QEL_PYTHON_DEB_DEPENDS}")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "python3-h5py, python3-matplotlib")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME qel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qel (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "KQ-7420 analog I/O card kit: development files
 Headers, the static client and acquisition libraries, pkg-config files
 and the CMake package for building applications on the kit.")

# The copyright file of each package.
foreach(c runtime dev)
  set(_pkg qel)
  if(c STREQUAL dev)
    set(_pkg qel-dev)
  endif()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_pkg} COMPONENT ${c} EXCLUDE_FROM_ALL)
endforeach()
include(CPack)
