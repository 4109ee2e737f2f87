# Cross-build for 64-bit ARM Linux with Debian's cross compiler, the tests
# run under user-mode emulation (Debian: g++-aarch64-linux-gnu qemu-user):
#
#   cmake -S . -B build-aarch64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The target's C library and loader, as Debian's cross packages install them.
set(VARNABY_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${VARNABY_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest, test discovery and the end-to-end tests' runs of the program go
# through the emulator.
find_program(VARNABY_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNABY_QEMU} -L ${VARNABY_TARGET_ROOT})

# The host's GoogleTest is built for the host: build the target's own from
# Debian's packaged source (libgtest-dev).
set(VARNABY_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest source tree built with the program's compiler")
