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
