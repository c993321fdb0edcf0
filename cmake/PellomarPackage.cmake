# The package that `find_package(Pellomar)` reads from an installation: one
# imported target per library (Pellomar::base, Pellomar::config, ...) with
# its dependencies, and Pellomar::sim from the "simulators" component.
include(CMakePackageConfigHelpers)

set(PM_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pellomar)
install(EXPORT PellomarTargets NAMESPACE Pellomar:: DESTINATION ${PM_PACKAGE_DIR} COMPONENT libraries)
install(EXPORT PellomarSimTargets NAMESPACE Pellomar:: DESTINATION ${PM_PACKAGE_DIR} COMPONENT simulators)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/PellomarConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/PellomarConfig.cmake INSTALL_DESTINATION ${PM_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PellomarConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PellomarConfig.cmake ${PROJECT_BINARY_DIR}/PellomarConfigVersion.cmake
        DESTINATION ${PM_PACKAGE_DIR} COMPONENT libraries)
