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
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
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
function(pm_add_stand_in target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES" ${ARGN})
  if(NOT ARG_OUTPUT_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "pm_add_stand_in(${target}) needs OUTPUT_NAME and SOURCES")
  endif()
  string(REGEX REPLACE "\\.[^.]*$" "" stem ${ARG_OUTPUT_NAME})
  string(REGEX MATCH "\\.[^.]*$" suffix ${ARG_OUTPUT_NAME})
  if(NOT WIN32 AND suffix MATCHES "^\\.[dD][lL][lL]$")
    set(suffix .so)
  endif()
  add_library(${target} SHARED ${ARG_SOURCES})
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
endfunction()
