# Debian's cross compiler for CROSS_TRIPLET, with the tests run under qemu-user
# (QEMU) with the cross C library as its root; no binfmt registration needed.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
# The loader there is the cross C library's: it must take that library, not
# the multiarch one of the same triplet (libc6:arm64, which libmosquitto1:arm64
# brings) that the machine's loader cache lists. With the two mixed a forked
# child hangs.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${QEMU};-L;/usr/${CROSS_TRIPLET};-E;LD_LIBRARY_PATH=/usr/${CROSS_TRIPLET}/lib)

# The cross C library, and the target's libraries from Debian's multiarch
# packages (libmosquitto-dev:arm64), in /usr/lib/${CROSS_TRIPLET} and
# /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
