#!/bin/bash
# The shipped i686 Vestrel.exe under 32-bit Wine where this machine cannot execute 32-bit code:
# the Wine cases then run inside the USB lab's VM (tests/usb/lab.sh), whose emulated processor
# runs 32-bit programs whatever the host. Where the host runs them itself, the wine.* tests run
# the i686 exe here and this boot is skipped.
#
#   in-lab.sh BUILD_DIR SOURCE_DIR VESTREL HANDSET_SIM MAKE_IMAGES MINGW32_DIR CASE...
#
# Each CASE (a wine-e2e.sh case) becomes the lab scenario wine32-CASE; check.sh turns each into
# a CTest result. Exit: as lab.sh (77 = skipped, the reason in results/SKIPPED).
set -u
build=$(realpath "$1") src=$2 vestrel=$3 sim=$4 make_images=$5 mingw32=$(realpath -m "$6")
shift 6
results=$build/wine32-lab/results
skip() {
    rm -rf "$results"; mkdir -p "$results"
    echo "$*" > "$results/SKIPPED"
    echo "SKIP: wine32 lab: $*"
    exit 77
}
if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
    skip "this machine runs 32-bit programs: the wine.* tests run the i686 Vestrel.exe on the host"
fi
[ -f "$mingw32/src/app/Vestrel.exe" ] && [ -f "$mingw32/tests/e2e/windriver/windriver.exe" ] ||
    skip "no 32-bit Windows build in $mingw32 (cmake --preset mingw && cmake --build --preset mingw)"
[ -x /usr/lib/wine/wine ] || skip "32-bit Wine is not installed (package wine32:i386; scripts/install-deps.sh)"
cases=()
for c in "$@"; do cases+=("wine32-$c"); done
# 32-bit Wine processes die at once on qemu's "max" processor model; "qemu64" runs them.
export VESTREL_LAB_NAME=wine32-lab VESTREL_LAB_CPU=qemu64 VESTREL_LAB_MEM=2560 LAB_MINGW32_DIR=$mingw32
export VESTREL_LAB_TIMEOUT=${VESTREL_LAB_TIMEOUT:-2400}
exec bash "$src/tests/usb/lab.sh" "$build" "$src" "$vestrel" "$sim" "$make_images" "${cases[@]}"
