#!/bin/sh
# Runs the armhf preinst against /proc/cpuinfo texts and machine names of real
# boards, with a uname of its own first in PATH and COOLBOARD_CPUINFO pointing
# at the text: it must refuse every ARMv6 board with its one line, and let
# every other board and every abort path through.
# Usage: check-preinst.sh PREINST
set -eu
preinst=$1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
# shellcheck disable=SC2016 # the stand-in expands it when it runs
printf '#!/bin/sh\necho "$FAKE_MACHINE"\n' >"$scratch/bin/uname"
chmod +x "$scratch/bin/uname"

# Raspberry Pi 1 Model B and Zero W on a current kernel (ARM1176, ARMv6).
printf 'processor\t: 0\nmodel name\t: ARMv6-compatible processor rev 7 (v6l)\nBogoMIPS\t: 697.95\nFeatures\t: half thumb fastmult vfp edsp java tls\nCPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x0\nCPU part\t: 0xb76\nCPU revision\t: 7\n\nHardware\t: BCM2835\nRevision\t: 9000c1\n' >"$scratch/zero-w"
# An older kernel's text of the same core.
printf 'Processor\t: ARMv6-compatible processor rev 7 (v6l)\nCPU architecture: 7\nCPU part\t: 0xb76\nHardware\t: BCM2708\nRevision\t: 000e\n' >"$scratch/pi1-old-kernel"
# An ARM1136 (ARMv6 with the old CPUID scheme).
printf 'Processor\t: ARMv6 core\nCPU architecture: 6TEJ\nCPU part\t: 0xb36\n' >"$scratch/arm1136"
# Raspberry Pi 2 (Cortex-A7) and a Pi 4 on the 64-bit kernel (Cortex-A72).
printf 'processor\t: 0\nmodel name\t: ARMv7 Processor rev 5 (v7l)\nCPU architecture: 7\nCPU part\t: 0xc07\n\nHardware\t: BCM2835\nRevision\t: a21041\n' >"$scratch/pi2"
printf 'processor\t: 0\nBogoMIPS\t: 108.00\nFeatures\t: fp asimd evtstrm crc32 cpuid\nCPU implementer\t: 0x41\nCPU architecture: 8\nCPU part\t: 0xd08\n\nRevision\t: c03114\n' >"$scratch/pi4-64"
: >"$scratch/empty"

refusal='coolboard: this package is ARMv7 code and this board is ARMv6 (Raspberry Pi 1, Zero or Zero W), where it would end in "Illegal instruction": build coolboard on the board instead: sudo ./install-on-pi.sh in a clone (docs/raspberry-pi.md).'
failures=0

# case: action, uname -m, cpuinfo, expected status
check() {
    status=0
    FAKE_MACHINE=$2 COOLBOARD_CPUINFO=$scratch/$3 PATH="$scratch/bin:$PATH" \
        sh "$preinst" "$1" >"$scratch/out" 2>"$scratch/err" || status=$?
    expected_err=""
    [ "$4" -eq 0 ] || expected_err=$refusal
    if [ "$status" -ne "$4" ] || [ -s "$scratch/out" ] || [ "$(cat "$scratch/err")" != "$expected_err" ]; then
        echo "preinst $1 with uname $2 and cpuinfo $3: status $status, not $4" >&2
        cat "$scratch/out" "$scratch/err" >&2
        failures=$((failures + 1))
    fi
}

check install armv6l zero-w 1
check upgrade armv6l zero-w 1
check install armv6l empty 1          # uname alone
check install armv7l zero-w 1         # cpuinfo alone
check install armv7l pi1-old-kernel 1
check install armv7l arm1136 1
check install armv7l pi2 0
check install armv7l missing 0        # no cpuinfo to read
check install aarch64 pi4-64 0
check abort-upgrade armv6l zero-w 0   # never stands in the way of an undo

[ "$failures" -eq 0 ]
