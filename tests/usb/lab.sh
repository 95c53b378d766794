#!/bin/bash
# The USB lab: boots Debian's own kernel under qemu with a busybox initramfs, mounts this
# machine's root file system read-only over 9p as a chroot, loads dummy_hcd (a USB host
# controller and its device side in one), the configfs CDC-ACM gadget and cdc-acm, starts
# systemd-udevd, and runs the scenarios of in-vm.sh there: handset-sim as a USB gadget, vestrel
# on the host side's /dev/ttyACM node. Each scenario leaves NAME.rc and NAME.log in the results
# folder, which check.sh turns into one CTest result each.
#
#   lab.sh BUILD_DIR SOURCE_DIR VESTREL HANDSET_SIM MAKE_IMAGES [SCENARIO...]
#
# Environment: VESTREL_LAB_TIMEOUT (seconds for the whole VM, default 900), VESTREL_LAB_QEMU
# (the qemu program), VESTREL_LAB_NAME (the lab's folder in the build tree, default usb-lab; the
# kernel cache is shared), VESTREL_LAB_CPU (qemu's CPU model, default max) and VESTREL_LAB_MEM
# (MiB, default 1536), LAB_BENCH_FLASH / LAB_BENCH_AMSS (the bench scenario's FLASH.bin and
# amss.mbn sizes; the issue's large set is 268435456 / 33554432, which takes long under
# software emulation), LAB_FIGURE_FLASH / LAB_FIGURE_AMSS (the same for the
# bench-figure scenario, one handset against four at once; default 1 MiB / 256 KiB),
# LAB_MINGW32_DIR (the 32-bit Windows build the wine32- scenarios run).
#
# Exit: 0 = the lab ran (the scenarios have their own results), 77 = the machine cannot boot
# the lab (the reason is printed and left in results/SKIPPED), 1 = the lab broke.
set -u
BUILD=$(realpath "$1"); SRC=$(realpath "$2"); VESTREL=$(realpath "$3"); SIM=$(realpath "$4")
MAKE_IMAGES=$(realpath "$5"); shift 5
LAB=$BUILD/${VESTREL_LAB_NAME:-usb-lab}
CACHE=$BUILD/usb-lab/cache
RESULTS=$LAB/results
mkdir -p "$CACHE"
rm -rf "$RESULTS"; mkdir -p "$RESULTS"

skip() {
    echo "SKIP: usb lab: $*"
    echo "$*" > "$RESULTS/SKIPPED"
    exit 77
}
t0=$(date +%s.%N)
elapsed() { echo "$(date +%s.%N) - $t0" | bc; }

QEMU=${VESTREL_LAB_QEMU:-qemu-system-x86_64} # another name (or a missing one, to see the skip)
for tool in "$QEMU" dpkg-deb depmod modprobe cpio apt-get timeout; do
    command -v $tool >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -x /bin/busybox ] && file -L /bin/busybox 2>/dev/null | grep -q 'statically linked' ||
    skip "no static busybox (package busybox-static)"
[ -x /lib/systemd/systemd-udevd ] || skip "systemd-udevd is not installed (package udev)"

# --- The kernel: Debian's current package, downloaded once and kept in the cache. ---
deb=$(ls "$CACHE"/linux-image-*-amd64_*.deb 2>/dev/null | head -n1)
if [ -z "$deb" ]; then
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}')
    [ -n "$pkg" ] || skip "apt-cache knows no linux-image-amd64 (run apt-get update)"
    (cd "$CACHE" && apt-get download "$pkg" >"$CACHE/download.log" 2>&1) ||
        skip "apt-get download $pkg failed: $(tail -n1 "$CACHE/download.log")"
    deb=$(ls "$CACHE"/linux-image-*-amd64_*.deb 2>/dev/null | head -n1)
    [ -n "$deb" ] || skip "apt-get download $pkg left no package"
fi
KROOT=$CACHE/kernel
if [ ! -f "$KROOT/.done" ] || [ "$KROOT/.done" -ot "$deb" ]; then
    rm -rf "$KROOT"; mkdir -p "$KROOT"
    dpkg-deb -x "$deb" "$KROOT" || skip "cannot unpack $deb"
    touch "$KROOT/.done"
fi
KVER=$(ls "$KROOT/lib/modules" | head -n1)
KERNEL=$KROOT/boot/vmlinuz-$KVER
[ -f "$KROOT/lib/modules/$KVER/modules.dep.bin" ] || depmod -b "$KROOT" "$KVER" || skip "depmod failed"

# --- The initramfs: busybox, the 9p/virtio modules in load order, and init. ---
INITRD=$CACHE/initramfs-$KVER.cpio.gz
if [ ! -f "$INITRD" ] || [ "$INITRD" -ot "$SRC/tests/usb/init.sh" ] || [ "$INITRD" -ot "$deb" ]; then
    work=$CACHE/initramfs.d
    rm -rf "$work"; mkdir -p "$work"/{bin,dev,proc,sys,newroot,modules}
    cp /bin/busybox "$work/bin/busybox"
    cp "$SRC/tests/usb/init.sh" "$work/init"; chmod +x "$work/init"
    : > "$work/modules/order"
    for m in virtio_pci 9pnet_virtio 9p; do
        modprobe -d "$KROOT" -S "$KVER" --show-depends $m 2>/dev/null | awk '$1=="insmod"{print $2}'
    done | awk '!seen[$0]++' | while read -r ko; do
        cp "$ko" "$work/modules/"; echo "$(basename "$ko")" >> "$work/modules/order"
    done
    [ -s "$work/modules/order" ] || skip "the kernel package has no 9p/virtio modules"
    (cd "$work" && find . | cpio -o -H newc --quiet | gzip -1) > "$INITRD.tmp" && mv "$INITRD.tmp" "$INITRD"
fi

# --- What the VM runs: in-vm.sh in the chroot, told where everything is. ---
cat > "$RESULTS/lab.env" <<ENV
SRC='$SRC'
BUILD='$BUILD'
RESULTS='$RESULTS'
KROOT='$KROOT'
KVER='$KVER'
VESTREL='$VESTREL'
SIM='$SIM'
MAKE_IMAGES='$MAKE_IMAGES'
SCENARIOS='$*'
LAB_BENCH_FLASH='${LAB_BENCH_FLASH:-4194304}'
LAB_BENCH_AMSS='${LAB_BENCH_AMSS:-1048576}'
LAB_FIGURE_FLASH='${LAB_FIGURE_FLASH:-1048576}'
LAB_FIGURE_AMSS='${LAB_FIGURE_AMSS:-262144}'
LAB_MINGW32_DIR='${LAB_MINGW32_DIR:-}'
ENV
accel=tcg
[ -w /dev/kvm ] && accel=kvm:tcg
echo "usb lab: kernel $KVER, accel $accel, prepared in $(elapsed) s"
timeout --kill-after=10 "${VESTREL_LAB_TIMEOUT:-900}" "$QEMU" \
    -accel $accel -m "${VESTREL_LAB_MEM:-1536}" -smp 2 -cpu "${VESTREL_LAB_CPU:-max}" -display none -monitor none -no-reboot \
    -serial "file:$RESULTS/console.log" \
    -kernel "$KERNEL" -initrd "$INITRD" \
    -append "console=ttyS0 panic=-1 quiet loglevel=4 vestrel_results=$RESULTS vestrel_src=$SRC vestrel_build=$BUILD" \
    -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$RESULTS",mount_tag=results,security_model=none,multidevs=remap
qrc=$?
echo "usb lab: qemu exited with $qrc after $(elapsed) s"
[ -f "$RESULTS/boot-seconds" ] && echo "usb lab: boot to the chroot took $(cat "$RESULTS/boot-seconds") s (guest uptime)"
if [ ! -f "$RESULTS/lab-done" ]; then
    echo "usb lab: the VM did not finish its scenarios; the end of its console:"
    tail -n 40 "$RESULTS/console.log"
    [ $qrc -eq 124 ] && echo "usb lab: timed out"
    exit 1
fi
exit 0
