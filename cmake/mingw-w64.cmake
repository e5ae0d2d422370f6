# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain (the
# POSIX-threads flavour, which std::thread and std::mutex need).
#
# The libraries come from the prefix that scripts/windows-deps builds: pass it
# as -DVEXLAR_WINDOWS_PREFIX=<folder> (or in the environment variable of the
# same name). Programs built here run under Wine when the build runs them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEXLAR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXLAR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXLAR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXLAR_MINGW}-windres)
set(CMAKE_ASM_COMPILER ${VEXLAR_MINGW}-gcc-posix)

if(NOT VEXLAR_WINDOWS_PREFIX AND DEFINED ENV{VEXLAR_WINDOWS_PREFIX})
  set(VEXLAR_WINDOWS_PREFIX "$ENV{VEXLAR_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${VEXLAR_MINGW} ${VEXLAR_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The toolchain file is read again for every check CMake compiles; these carry
# over to those inner projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXLAR_WINDOWS_PREFIX)

# Checks that must run what they built (and the tests) run it under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
