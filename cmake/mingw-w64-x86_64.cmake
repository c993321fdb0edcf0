# Cross build for 64-bit Windows with mingw-w64 (POSIX thread model), with
# the C and C++ runtimes linked statically so the programs run on their own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PM_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(PM_WINE NAMES wine wine64)
if(PM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PM_WINE})
endif()
