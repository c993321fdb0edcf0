# The package that `find_package(Pellomar)` reads from an installation: one
# imported target per library (Pellomar::base, Pellomar::config, ...) with
# its dependencies, and Pellomar::sim from the "simulators" component with
# the vendor libraries' stand-ins and pellomar_use_simulators.
include(CMakePackageConfigHelpers)

set(PM_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pellomar)
install(EXPORT PellomarTargets NAMESPACE Pellomar:: DESTINATION ${PM_PACKAGE_DIR} COMPONENT libraries)
install(EXPORT PellomarSimTargets NAMESPACE Pellomar:: DESTINATION ${PM_PACKAGE_DIR} COMPONENT simulators)
get_property(PM_STAND_IN_FILES GLOBAL PROPERTY PM_INSTALLED_STAND_IN_FILES)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/PellomarConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/PellomarConfig.cmake INSTALL_DESTINATION ${PM_PACKAGE_DIR}
                              PATH_VARS PM_INSTALL_STAND_IN_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PellomarConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PellomarConfig.cmake ${PROJECT_BINARY_DIR}/PellomarConfigVersion.cmake
        DESTINATION ${PM_PACKAGE_DIR} COMPONENT libraries)

# Everything the installation takes, built on its own: an install right
# after building one program (the README's "Try it") needs no full build.
get_property(pm_installed GLOBAL PROPERTY PM_INSTALLED_TARGETS)
add_custom_target(pellomar_package)
add_dependencies(pellomar_package ${pm_installed})
