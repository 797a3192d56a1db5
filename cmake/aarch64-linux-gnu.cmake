# Cross-building for 64-bit ARM Linux with Debian's aarch64 cross compilers, against the arm64
# development packages of the build machine's multiarch folders (/usr/lib/aarch64-linux-gnu and
# the shared /usr/include). scripts/build-arm64.sh passes it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KORVANE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KORVANE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KORVANE_CROSS_TRIPLET}-g++)
# The multiarch folder of the target: find_package, find_library and the Debian package's
# architecture (packaging/CMakeLists.txt) all follow it.
set(CMAKE_LIBRARY_ARCHITECTURE ${KORVANE_CROSS_TRIPLET})

# Programs come from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config looks only at the target's libraries (and the architecture-independent ones, stb's
# among them), never at the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KORVANE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under qemu-user (no binfmt_misc is assumed: the wrapper names the emulator).
get_filename_component(KORVANE_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_SOURCE_ROOT}/scripts/qemu-arm64.sh)
