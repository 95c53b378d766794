#!/bin/bash
# Runs inside the lab VM, in the chroot (see lab.sh, init.sh): brings up the USB stack and udev,
# then plays each scenario. A scenario leaves $RESULTS/NAME.rc (0 pass, 1 fail, 77 skipped) and
# $RESULTS/NAME.log.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root TERM=dumb
log() { echo "[$(cut -d' ' -f1 /proc/uptime)] $*"; }

# Modules come from the unpacked kernel package (the chroot may have no /lib/modules at all).
kmod() { modprobe -d "$KROOT" "$@"; }
kmod dummy_hcd num=2 && kmod libcomposite && kmod usb_f_acm && kmod cdc-acm ||
    { log "modules failed"; exit 1; }
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
SYSTEMD_IGNORE_CHROOT=1 /lib/systemd/systemd-udevd --daemon --resolve-names=never
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=30
log "usb stack up: $(ls /sys/class/udc | tr '\n' ' ')"

IMAGES=/tmp/images
"$MAKE_IMAGES" --out $IMAGES >/dev/null || { log "make-images failed"; exit 1; }
CUR=""      # the scenario being played
SIM_PID=""

# wait_for PATH SECONDS: until PATH exists.
wait_for() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do [ -e "$1" ] && return 0; sleep 0.1; done
    return 1
}
# byid_of SERIAL: the by-id link of the gadget with that serial.
byid_of() { echo "/dev/serial/by-id/usb-Vestrel_Handset_Sim_$1-if00"; }

# start_sim NAME UDC SERIAL [handset-sim args...]: starts the gadget handset in the background.
start_sim() {
    local name=$1 udc=$2 serial=$3; shift 3
    "$SIM" --gadget "$udc" --gadget-name "sim-$name" --usb-serial "$serial" --images $IMAGES \
        --verdict "$RESULTS/$name.verdict.json" --summary "$RESULTS/$name.summary.txt" \
        --exit-after-idle 60 "$@" > "$RESULTS/$name.sim.out" 2>&1 &
    SIM_PID=$!
}

# flash NAME DEVICE [vestrel args...]: one unattended run; its exit status is returned.
flash() {
    local name=$1 device=$2; shift 2
    (cd $IMAGES && timeout 240 "$VESTREL" --unattended --device "$device" \
        --log "$RESULTS/$name.vestrel.log" --trace "$RESULTS/$name.trace" "$@" \
        > "$RESULTS/$name.vestrel.out" 2>&1)
}

# finish NAME RC: records the scenario's result with what it left behind.
finish() {
    local name=$1 rc=$2 f
    {
        for f in sim.out summary.txt vestrel.out; do
            [ -f "$RESULTS/$name.$f" ] && { echo "--- $name.$f"; tail -n 60 "$RESULTS/$name.$f"; }
        done
    } >> "$RESULTS/$name.log"
    echo $rc > "$RESULTS/$name.rc"
    log "scenario $name: rc $rc"
}

# A whole run byte for byte, the device named by its by-id link.
scenario_byid() {
    local n=byid serial=LAB-BYID link
    link=$(byid_of $serial)
    start_sim $n dummy_udc.0 $serial --return-ms 2000
    if ! wait_for "$link" 20; then
        echo "no $link appeared" >> "$RESULTS/$n.log"; kill $SIM_PID; wait $SIM_PID; return 1
    fi
    echo "device: $link -> $(readlink -f "$link")" >> "$RESULTS/$n.log"
    flash $n "$link"; local vrc=$?
    wait $SIM_PID; local src=$?
    echo "vestrel exit $vrc, handset-sim exit $src" >> "$RESULTS/$n.log"
    [ $vrc -eq 0 ] && [ $src -eq 0 ]
}

# The default cooked new node: every open of the tty (the welcome page's, the download's and
# the one after the reboot, into what the handset queued meanwhile) is made raw at once; the
# window from open() to raw is measured with strace and nothing may be echoed to the handset.
scenario_cooked() {
    local n=cooked serial=LAB-COOKED link
    link=$(byid_of $serial)
    start_sim $n dummy_udc.0 $serial --return-ms 2000
    wait_for "$link" 20 || { echo "no $link appeared" >> "$RESULTS/$n.log"; kill $SIM_PID; wait $SIM_PID; return 1; }
    echo "the new node's settings: $(stty -F "$link" -a | head -n 4 | tr '\n' ' ')" >> "$RESULTS/$n.log"
    local vrc=0
    (cd $IMAGES && timeout 300 strace -f -ttt -T -e trace=openat,ioctl -o "$RESULTS/$n.strace" \
        "$VESTREL" --unattended --device "$link" --log "$RESULTS/$n.vestrel.log" \
        > "$RESULTS/$n.vestrel.out" 2>&1) || vrc=$?
    wait $SIM_PID; local src=$?
    python3 "$SRC/tests/usb/open-to-raw.py" "$RESULTS/$n.strace" "$link|ttyACM" >> "$RESULTS/$n.log" || src=1
    echo "vestrel exit $vrc, handset-sim exit $src" >> "$RESULTS/$n.log"
    [ $vrc -eq 0 ] && [ $src -eq 0 ]
}

for s in ${SCENARIOS:-byid}; do
    : > "$RESULTS/$s.log"
    t=$(cut -d' ' -f1 /proc/uptime)
    if declare -F scenario_${s//-/_} >/dev/null; then
        scenario_${s//-/_}; rc=$?
    else
        echo "unknown scenario $s" >> "$RESULTS/$s.log"; rc=1
    fi
    echo "scenario took $(echo "$(cut -d' ' -f1 /proc/uptime) - $t" | bc) s" >> "$RESULTS/$s.log"
    finish $s $rc
done
dmesg > "$RESULTS/dmesg.txt"
touch "$RESULTS/lab-done"
