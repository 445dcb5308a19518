# Cross build for 64-bit Arm with Debian's toolchain and the :arm64 library
# packages (dpkg --add-architecture arm64), its tests run under qemu:
#   cmake -S . -B build-arm64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TW_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${TW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TW_TRIPLET}-g++)

# Libraries, headers and CMake package files come from the target's
# multiarch paths (and arch-independent /usr/share for header-only packages),
# never from the build machine's own; programs run at build time do.
set(CMAKE_LIBRARY_ARCHITECTURE ${TW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${TW_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TW_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest and GoogleTest's test discovery run the target's programs through
# qemu. They load the arm64 C library and the libraries they link from the
# system's multiarch paths, where the :arm64 packages put them. Not with
# `-L /usr/aarch64-linux-gnu`: under that prefix (the cross compiler's C
# library) qemu 7.2 hangs as soon as a program starts a thread.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
