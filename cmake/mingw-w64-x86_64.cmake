# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the posix thread model compilers,
# whose winpthreads has the barrier the worker pool uses). scripts/build-windows.sh passes it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_TRIPLET}-windres)

# GLFW, libepoxy and GoogleTest built for the target live in this prefix (scripts/build-windows.sh
# makes it); the MinGW-w64 runtime and the Windows libraries in Debian's own folder for the target.
get_filename_component(KORVANE_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT KORVANE_WINDOWS_PREFIX)
  set(KORVANE_WINDOWS_PREFIX ${KORVANE_SOURCE_ROOT}/build-windows/prefix)
endif()
set(CMAKE_FIND_ROOT_PATH ${KORVANE_WINDOWS_PREFIX} /usr/${KORVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only at the target's libraries, never at the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${KORVANE_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The C and C++ runtimes and winpthreads are linked in: the program needs no MinGW DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Test programs run under Wine, in the project's own Wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_SOURCE_ROOT}/scripts/wine.sh)
