# Debian packages of the program with its systemd unit and man page, and the
# offline checks of those two files.

set(COOLBOARD_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(COOLBOARD_MAN_PAGE ${COOLBOARD_MAN_DIR}/man8/coolboard.8.gz)
add_custom_command(OUTPUT ${COOLBOARD_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/coolboard.8
            ${COOLBOARD_MAN_DIR}/man8/coolboard.8
    COMMAND gzip -9nf ${COOLBOARD_MAN_DIR}/man8/coolboard.8
    DEPENDS packaging/coolboard.8
    VERBATIM)
add_custom_target(man_page ALL DEPENDS ${COOLBOARD_MAN_PAGE})

install(FILES packaging/coolboard.service DESTINATION lib/systemd/system)
install(FILES ${COOLBOARD_MAN_PAGE} DESTINATION share/man/man8)

if(COOLBOARD_TESTS)
    add_test(NAME packaging.unit
        COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-unit.sh
                ${PROJECT_SOURCE_DIR}/packaging/coolboard.service ${COOLBOARD_MAN_DIR})
    add_test(NAME packaging.man_page
        COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-man.sh
                ${PROJECT_SOURCE_DIR}/packaging/coolboard.8)
    set_tests_properties(packaging.unit packaging.man_page PROPERTIES LABELS packaging)
endif()

# A cross toolchain file names the package architecture; a native build takes
# dpkg's, which is that of the user space (a Pi running 32-bit Raspberry Pi OS
# on a 64-bit kernel is armhf).
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    execute_process(COMMAND dpkg --print-architecture
        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME coolboard)
set(CPACK_PACKAGE_CONTACT "coolboard maintainers <maintainers@users.noreply.c-seed-d160ee1b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Raspberry Pi cooling board fan, indicator bar and LED strip control")
set(CPACK_PACKAGE_DESCRIPTION "Reads the SoC temperature once a second and sets the fan and the indicator
bar of the board's PCA9685 PWM controller (I2C address 0x7F) and the colour
of its six WS281x LEDs (GPIO 12) to one of five cooling levels. Runs at boot
as coolboard.service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps cannot read the libraries of another architecture: the
# Depends are written by hand, at the versions of Debian 12 and Raspberry Pi OS
# bookworm, against whose libraries every build here links, and hold on
# Debian 13 and trixie too. The program loads the C library alone, and on
# armhf libgcc_s for its division and unwinding helpers; coreutils brings
# stdbuf for the unit.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), coreutils (>= 9.1)")
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL armhf)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libgcc-s1 (>= 12)")
endif()
# On a PC the package also carries the emulated board, coolboard-emulator.
# GLib's package took the name libglib2.0-0t64 in trixie (the 64-bit time_t
# transition); umockdev's and libfaketime's kept theirs.
if(TARGET coolboard-emulator)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libstdc++6 (>= 12), libgcc-s1 (>= 12)"
        ", libumockdev0 (>= 0.17), umockdev (>= 0.17)"
        ", libglib2.0-0t64 (>= 2.74) | libglib2.0-0 (>= 2.74), libfaketime (>= 0.9.10)")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
