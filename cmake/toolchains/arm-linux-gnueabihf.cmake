# Raspberry Pi OS 32-bit on ARMv7 (Pi 2, 3, 4, 5). The compiler's defaults are
# Debian armhf's, -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard: code the
# ARMv6 boards (Pi 1, Zero, Zero W) cannot run.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CROSS_TRIPLET arm-linux-gnueabihf)
set(QEMU qemu-arm)
# dpkg on the build machine would name its own architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
