# Raspberry Pi OS 32-bit on ARMv7 (Pi 2, 3, 4, 5) with Debian's cross compiler,
# whose defaults are Debian armhf's: -march=armv7-a -mfpu=vfpv3-d16
# -mfloat-abi=hard. The ARMv6 boards (Pi 1, Zero, Zero W) cannot run that code.
# The tests run under qemu-user with the cross C library as its root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/usr/arm-linux-gnueabihf)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# dpkg on the build machine would name its own architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
