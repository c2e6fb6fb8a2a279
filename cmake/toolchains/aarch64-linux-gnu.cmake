# Raspberry Pi OS 64-bit (Pi 3, 4, 5, Zero 2 W).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CROSS_TRIPLET aarch64-linux-gnu)
set(QEMU qemu-aarch64)
# dpkg on the build machine would name its own architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
