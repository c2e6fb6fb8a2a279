# Debian's cross compiler for CROSS_TRIPLET, with the tests run under qemu-user
# (QEMU) with the cross C library as its root; no binfmt registration needed.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
# qemu-user looks for a library under -L first, then on the host: the cross
# ld.so searches /lib/${CROSS_TRIPLET} before its own folder, so a multiarch
# libc6 of the same architecture on the host would be loaded beside it. Their
# _rtld_global differs, and a fork's child then loops in glibc for ever. The
# cross folder goes first.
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
