#!/bin/sh
# Installs what building and testing coolboard, and its emulated board
# (umockdev, libfaketime), need on a Debian 12 PC: the test, cross and bench
# tools. A release build on the board needs only git, cmake, g++, make and
# libmosquitto-dev.
# Safe to run again; runs apt-get as root, or through sudo.
set -eu

# clang and libclang-rt-14-dev build the fuzz preset; clang's call graph and
# universal-ctags's definitions are what tests/check-call-circles.sh reads;
# valgrind, strace and time are what bench/run measures with; lintian checks
# the packages in CI; prometheus brings promtool, which checks
# coolboard-status's metrics and the alert rules, and the tests serve
# coolboard-status's file through a prometheus-node-exporter of their own; the
# tests run shellcheck on every shell script of the project. coolboard-status
# --mqtt publishes through libmosquitto; the tests run Debian's mosquitto
# broker, its mosquitto_sub and mosquitto_passwd, make their TLS
# certificates with openssl, and render Home Assistant's templates with
# python3's jinja2, as Home Assistant does.
PACKAGES="
    cmake
    g++
    make
    googletest
    clang-format
    systemd
    groff-base
    man-db
    pkg-config
    umockdev
    libumockdev-dev
    libfaketime
    faketime
    clang
    libclang-rt-14-dev
    universal-ctags
    valgrind
    strace
    time
    lintian
    shellcheck
    prometheus
    prometheus-node-exporter
    libmosquitto-dev
    mosquitto
    mosquitto-clients
    openssl
    python3
    python3-jinja2
"

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi

# The arm64 and armhf cross builds and their tests under qemu-user. Debian
# ships these cross compilers for PC hosts; a Pi builds natively instead. The
# cross builds link the arm64 and armhf libmosquitto of Debian's multiarch
# packages, which install beside this machine's own.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
    PACKAGES="$PACKAGES
    g++-aarch64-linux-gnu
    g++-arm-linux-gnueabihf
    qemu-user
    libmosquitto-dev:arm64
    libmosquitto-dev:armhf
"
    for architecture in arm64 armhf; do
        if ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
            $SUDO dpkg --add-architecture "$architecture"
        fi
    done
fi

missing=""
for package in $PACKAGES; do
    # "ok installed" also matches a package on hold.
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $package"
    fi
done

if [ -n "$missing" ]; then
    $SUDO apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

# The three packages start a server on every address of the machine (9090,
# 9100, 1883) where systemd runs; the tests need only their programs. Only
# what this run installed is stopped and disabled.
for service in prometheus prometheus-node-exporter mosquitto; do
    case " $missing " in
    *" $service "*)
        if [ -d /run/systemd/system ]; then
            $SUDO systemctl disable --now "$service.service" || true
        fi
        ;;
    esac
done
