# Debian packages of the programs with their systemd units, man pages, alert
# rules, copyright and changelog, and the offline checks of the units, the
# pages, the rules and the armhf preinst.

# The man pages, gzipped as Debian installs them; the emulator's only where it
# is built.
set(COOLBOARD_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(man_sources packaging/coolboard.8 packaging/coolboard-failsafe.8 packaging/coolboard-shutdown.8
    packaging/coolboard-status.1)
if(TARGET coolboard-emulator)
    list(APPEND man_sources packaging/coolboard-emulator.1)
endif()
set(man_pages)
foreach(source ${man_sources})
    get_filename_component(page ${source} NAME)
    string(REGEX MATCH "[0-9]$" section ${page})
    set(man_page ${COOLBOARD_MAN_DIR}/man${section}/${page}.gz)
    add_custom_command(OUTPUT ${man_page}
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source}
                ${COOLBOARD_MAN_DIR}/man${section}/${page}
        COMMAND gzip -9nf ${COOLBOARD_MAN_DIR}/man${section}/${page}
        DEPENDS ${source}
        VERBATIM)
    install(FILES ${man_page} DESTINATION share/man/man${section})
    list(APPEND man_pages ${man_page})
endforeach()

# /usr/share/doc/coolboard: the copyright file in Debian's machine-readable
# format, made from LICENSE, and the changelog under the name a native package
# (its version has no Debian revision) gives it.
set(COOLBOARD_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^MIT License\n\nCopyright [(]c[)] ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: not the MIT licence under its copyright line")
endif()
set(copyright_holders "${CMAKE_MATCH_1}")
# Each line of the licence text indented by one blank, an empty one as " .".
string(REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " license_text "${license_text}")
file(WRITE ${COOLBOARD_DOC_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: coolboard

Files: *
Copyright: ${copyright_holders}
License: Expat
 ${license_text}
")
set(changelog ${COOLBOARD_DOC_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS packaging/changelog
    VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${man_pages} ${changelog})
install(FILES ${COOLBOARD_DOC_DIR}/copyright ${changelog} DESTINATION share/doc/coolboard)
# Every line the programs print, what it means and what to do; the man pages
# point here.
install(FILES docs/troubleshooting.md docs/home-assistant.md DESTINATION share/doc/coolboard)

# The status units are not enabled by the package; the alert rules are an
# example for the Prometheus server, which runs elsewhere. The MQTT broker's
# settings ship commented out, a conffile.
set(units packaging/coolboard.service packaging/coolboard-console.socket
    packaging/coolboard-console.service packaging/coolboard-status.service
    packaging/coolboard-status.timer packaging/coolboard-status-mqtt.service
    packaging/coolboard-status-mqtt.timer packaging/coolboard-status-mqtt-offline.service)
install(FILES ${units} DESTINATION lib/systemd/system)
install(FILES packaging/mqtt.conf DESTINATION /etc/coolboard)
install(FILES packaging/coolboard-journald.conf DESTINATION lib/systemd/journald@coolboard.conf.d
    RENAME coolboard.conf)
install(FILES packaging/coolboard-rules.yml DESTINATION share/doc/coolboard/prometheus)

if(COOLBOARD_TESTS)
    set(packaging_tests)
    foreach(unit ${units})
        get_filename_component(name ${unit} NAME)
        add_test(NAME packaging.unit.${name}
            COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-unit.sh ${PROJECT_SOURCE_DIR}/${unit}
                    ${COOLBOARD_MAN_DIR})
        list(APPEND packaging_tests packaging.unit.${name})
    endforeach()
    # Debian's prometheus package has promtool.
    find_program(PROMTOOL promtool REQUIRED)
    add_test(NAME packaging.rules
        COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-rules.sh ${PROMTOOL}
                ${PROJECT_SOURCE_DIR}/packaging/coolboard-rules.yml
                ${PROJECT_SOURCE_DIR}/tests/prometheus/coolboard-rules-test.yml)
    list(APPEND packaging_tests packaging.rules)
    foreach(source ${man_sources})
        get_filename_component(page ${source} NAME)
        add_test(NAME packaging.man_page.${page}
            COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-man.sh ${PROJECT_SOURCE_DIR}/${source})
        list(APPEND packaging_tests packaging.man_page.${page})
    endforeach()
    add_test(NAME packaging.preinst
        COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check-preinst.sh
                ${PROJECT_SOURCE_DIR}/packaging/preinst)
    list(APPEND packaging_tests packaging.preinst)
    set_tests_properties(${packaging_tests} PROPERTIES LABELS packaging)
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
as coolboard.service. coolboard-status shows what the chip does against what
the temperature asks, for a person, for scripts and, every 15 s through
coolboard-status.timer, for Prometheus' node exporter, or every 30 s through
coolboard-status-mqtt.timer for Home Assistant, by MQTT discovery.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps cannot read the libraries of another architecture: the
# Depends are written by hand, at the versions of Debian 12 and Raspberry Pi OS
# bookworm, against whose libraries every build here links, and hold on
# Debian 13 and trixie too. The programs load the C library alone, on armhf
# too (libgcc's helpers are linked in), but for coolboard-status's
# libmosquitto; coreutils brings stdbuf for the unit.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), coreutils (>= 9.1)")
# coolboard-status links libmosquitto, for --mqtt.
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libmosquitto1 (>= 2.0.11)")
# On a PC the package also carries the emulated board, coolboard-emulator.
# GLib's package took the name libglib2.0-0t64 in trixie (the 64-bit time_t
# transition); umockdev's and libfaketime's kept theirs.
if(TARGET coolboard-emulator)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libstdc++6 (>= 12), libgcc-s1 (>= 12)"
        ", libumockdev0 (>= 0.17), umockdev (>= 0.17)"
        ", libglib2.0-0t64 (>= 2.74) | libglib2.0-0 (>= 2.74), libfaketime (>= 0.9.10)")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
# Debian's armhf compilers make ARMv7 code, which ends in "Illegal
# instruction" on the ARMv6 boards: the preinst refuses those. A build on such
# a board (Raspberry Pi OS's compiler makes ARMv6 code) needs no refusal.
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL armhf)
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles("#if __ARM_ARCH < 7\n#error ARMv6 code\n#endif\nint main() {}"
        COOLBOARD_ARMV7_CODE)
    if(COOLBOARD_ARMV7_CODE)
        list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/preinst)
    endif()
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
