# An installation keeps the headers and libraries in folders of their own,
# since folder and library names such as "base" and "data" are common ones.
set(PM_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/Pellomar)
set(PM_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/Pellomar)
# The vendor libraries' stand-ins, kept apart from the libraries a host links.
set(PM_INSTALL_STAND_IN_DIR ${PM_INSTALL_LIBDIR}/stand-ins)

# Sources that carry options of their own (the instruction-set kernels)
# compile on their own in any case.
function(pm_unity_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${PM_UNITY_LIBRARIES} UNITY_BUILD_BATCH_SIZE 16)
endfunction()

# A subsystem library is every .cpp file of its folder (and of the listed
# subfolders), compiled into one static library named after the folder.
# Files named *_main.cpp hold program entries and stay out of the library.
function(pm_add_library name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  set(sources "")
  foreach(dir IN LISTS dirs)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX ".*_main\\.cpp$")
  if(NOT sources)
    # A folder whose sources have not arrived yet.
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  else()
    add_library(${name} STATIC ${sources})
    pm_unity_batches(${name})
    set(scope PUBLIC)
  endif()
  # Headers are included from the repository root here, and from the
  # include directory of an installation.
  target_include_directories(${name} ${scope} $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                             $<INSTALL_INTERFACE:${PM_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} ${scope} cxx_std_20)
  target_link_libraries(${name} ${scope} ${ARG_DEPS})
endfunction()

# Installs a library of pm_add_library into the export set and component
# given, with the headers that form its interface: the ones a host
# application calls, and those they include. Headers are named relative to
# the calling folder and keep their path from the repository root under the
# installation's include folder, so that "config/sysinfo.h" reads the same
# in both. Driver internals and the pieces that a library's own files share
# stay out.
function(pm_install_library name)
  cmake_parse_arguments(ARG "" "EXPORT;COMPONENT" "HEADERS" ${ARGN})
  if(NOT ARG_EXPORT OR NOT ARG_COMPONENT)
    message(FATAL_ERROR "pm_install_library(${name}) needs EXPORT and COMPONENT")
  endif()
  install(TARGETS ${name} EXPORT ${ARG_EXPORT} COMPONENT ${ARG_COMPONENT}
          ARCHIVE DESTINATION ${PM_INSTALL_LIBDIR})
  set_property(GLOBAL APPEND PROPERTY PM_INSTALLED_TARGETS ${name})
  pm_install_headers(COMPONENT ${ARG_COMPONENT} HEADERS ${ARG_HEADERS})
endfunction()

# The headers alone, for those that another component needs of a folder.
function(pm_install_headers)
  cmake_parse_arguments(ARG "" "COMPONENT" "HEADERS" ${ARGN})
  foreach(header IN LISTS ARG_HEADERS)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "pm_install_headers: no header ${path}")
    endif()
    get_filename_component(dir ${path} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${path} DESTINATION ${PM_INSTALL_INCLUDEDIR}/${dir}
            COMPONENT ${ARG_COMPONENT})
  endforeach()
endfunction()

# Test programs are built here; the stand-ins beside them, where the library
# service finds a library by the system's file name.
set(PM_TEST_BINARY_DIR ${PROJECT_BINARY_DIR}/tests)

# A stand-in for a vendor library: a shared library of our own under the
# vendor's file name, unprefixed, in the test programs' directory. The name
# is the one the system loads ("VornCANopen.dll"); a POSIX host gets ".so"
# for ".dll", as pf_library_file_name maps it. Entry points and the control
# interface are exported with SIM_EXPORT, nothing else. A stand-in links no
# library of ours: a second copy of their process state would not be the one
# the test program sees. Every test program depends on every stand-in.
# INSTALL puts it in the "simulators" component, for host applications that
# run on the simulators (pellomar_use_simulators of the package).
function(pm_add_stand_in target)
  cmake_parse_arguments(ARG "INSTALL" "OUTPUT_NAME" "SOURCES" ${ARGN})
  if(NOT ARG_OUTPUT_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "pm_add_stand_in(${target}) needs OUTPUT_NAME and SOURCES")
  endif()
  string(REGEX REPLACE "\\.[^.]*$" "" stem ${ARG_OUTPUT_NAME})
  string(REGEX MATCH "\\.[^.]*$" suffix ${ARG_OUTPUT_NAME})
  if(NOT WIN32 AND suffix MATCHES "^\\.[dD][lL][lL]$")
    set(suffix .so)
  endif()
  add_library(${target} SHARED ${ARG_SOURCES})
  pm_unity_batches(${target})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${stem} SUFFIX "${suffix}"
    RUNTIME_OUTPUT_DIRECTORY ${PM_TEST_BINARY_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${PM_TEST_BINARY_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(WIN32)
    target_compile_definitions(${target} PRIVATE "SIM_EXPORT=extern \"C\" __declspec(dllexport)")
    # The runtimes go inside, so the library loads under Wine on its own.
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_compile_definitions(${target} PRIVATE "SIM_EXPORT=extern \"C\" __attribute__((visibility(\"default\")))")
  endif()
  set_property(GLOBAL APPEND PROPERTY PM_STAND_INS ${target})
  if(ARG_INSTALL)
    # The library file alone: no host links a stand-in, so a Windows import
    # library stays behind.
    install(FILES $<TARGET_FILE:${target}> DESTINATION ${PM_INSTALL_STAND_IN_DIR} COMPONENT simulators)
    set_property(GLOBAL APPEND PROPERTY PM_INSTALLED_TARGETS ${target})
    set_property(GLOBAL APPEND PROPERTY PM_INSTALLED_STAND_IN_FILES ${stem}${suffix})
  endif()
endfunction()
