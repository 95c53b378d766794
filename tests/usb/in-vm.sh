#!/bin/bash
# Runs inside the lab VM, in the chroot (see lab.sh, init.sh): brings up the USB stack and udev,
# then plays each scenario. A scenario leaves $RESULTS/NAME.rc (0 pass, 1 fail, 77 skipped) and
# $RESULTS/NAME.log.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root TERM=dumb
# systemd-udevd and udevadm ignore requests in a chroot unless told otherwise.
export SYSTEMD_IGNORE_CHROOT=1
log() { echo "[$(cut -d' ' -f1 /proc/uptime)] $*"; }

# Modules come from the unpacked kernel package (the chroot may have no /lib/modules at all).
kmod() { modprobe -d "$KROOT" "$@"; }
kmod dummy_hcd num=4 && kmod libcomposite && kmod usb_f_acm && kmod cdc-acm ||
    { log "modules failed"; exit 1; }
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
SYSTEMD_IGNORE_CHROOT=1 /lib/systemd/systemd-udevd --daemon --resolve-names=never
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=30
log "usb stack up: $(ls /sys/class/udc | tr '\n' ' ')"

IMAGES=/tmp/images
"$MAKE_IMAGES" --out $IMAGES >/dev/null || { log "make-images failed"; exit 1; }
CUR=""      # the scenario being played
# The rule and ModemManager scenarios give the handset a vendor id that ModemManager's plugins
# claim (2c7c, a maker of Qualcomm-based modems, as the handset's chip is): Debian 12's
# ModemManager (1.20, "strict" filter policy) leaves a tty of an unknown maker alone anyway.
MM_IDS=(--usb-vendor 0x2c7c --usb-product 0x0104)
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
    local n=byid serial=LAB-BYID link vrc
    link=$(byid_of $serial)
    start_sim $n dummy_udc.0 $serial --return-ms 2000
    wait_link $n "$link" || return 1
    echo "device: $link -> $(readlink -f "$link")" >> "$RESULTS/$n.log"
    flash $n "$link"; vrc=$?
    wait $SIM_PID; verdict $n $vrc $?
}

# The default cooked new node: every open of the tty (the welcome page's, the download's and
# the one after the reboot, into what the handset queued meanwhile) is made raw at once; the
# window from open() to raw is measured with strace and nothing may be echoed to the handset.
scenario_cooked() {
    local n=cooked serial=LAB-COOKED link vrc
    link=$(byid_of $serial)
    start_sim $n dummy_udc.0 $serial --return-ms 2000
    wait_link $n "$link" || return 1
    echo "the new node's settings: $(stty -F "$link" -a | tr '\n' ' ' | grep -o 'icanon\|-icanon' | head -n1), $(stty -F "$link" -a | tr ' ' '\n' | grep -x -- '-\?echo')" >> "$RESULTS/$n.log"
    flash $n "$link"; vrc=$?
    wait $SIM_PID; local src=$?
    awk '/device opened:/ { for (i = 1; i <= NF; i++) if ($i == "raw") { us = $(i + 1); n++; if (us > max) max = us } }
         END { if (n) printf "open-to-raw window: %d us (largest of %d opens, measured by vestrel from open() returning to tcsetattr() returning)\n", max, n }' \
        "$RESULTS/$n.vestrel.log" | tee -a "$RESULTS/open-to-raw.txt" >> "$RESULTS/$n.log"
    verdict $n $vrc $src
}

# wait_link NAME LINK: until udev made LINK (false and a note when it did not).
wait_link() {
    wait_for "$2" 20 && return 0
    echo "no $2 appeared" >> "$RESULTS/$1.log"; kill $SIM_PID 2>/dev/null; wait $SIM_PID; return 1
}
# verdict NAME VESTREL_RC SIM_RC: both ended well.
verdict() {
    local sim=$3
    echo "vestrel exit $2, handset-sim exit $3" >> "$RESULTS/$1.log"
    grep -h "device opened\|handset found" "$RESULTS/$1.vestrel.log" >> "$RESULTS/$1.log" 2>/dev/null
    # handset-sim's own verdict is strict; the echo inside open() is judged apart (judge.py).
    python3 "$SRC/tests/usb/judge.py" "$RESULTS/$1.verdict.json" >> "$RESULTS/$1.log" 2>&1 && sim=0
    [ "$2" -eq 0 ] && [ "$sim" -eq 0 ]
}
# kname_run NAME SERIAL UDC [sim args]: a whole run named by the kernel name (/dev/ttyACM<N>)
# the handset has when the run starts, as dmesg shows it.
kname_run() {
    local n=$1 serial=$2 udc=$3 link kname vrc; shift 3
    link=$(byid_of $serial)
    start_sim $n $udc $serial "$@"
    wait_link $n "$link" || return 1
    kname=$(readlink -f "$link")
    echo "device: $kname (kernel name)" >> "$RESULTS/$n.log"
    flash $n "$kname"; vrc=$?
    wait $SIM_PID; verdict $n $vrc $?
}

# The kernel name: the handset returns within the pause after the reboot packet.
scenario_kname() { kname_run kname LAB-KNAME dummy_udc.0 --return-ms 2000 --usb-return-product 0x0105; }
# The kernel name, and meanwhile another serial device is plugged in: it takes the handset's old
# name (/dev/ttyACM0), the handset comes back as /dev/ttyACM1 on its own USB port, and vestrel
# must follow it there, not open the other device.
scenario_kname_moved() {
    local n=kname-moved serial=LAB-MOVED link kname vrc other i
    link=$(byid_of $serial)
    start_sim $n dummy_udc.0 $serial --return-ms 5000
    wait_link $n "$link" || return 1
    kname=$(readlink -f "$link")
    echo "device: $kname (kernel name)" >> "$RESULTS/$n.log"
    (
        for ((i = 0; i < 600; i++)); do grep -q '^away' "$RESULTS/$n.sim.out" && break; sleep 0.1; done
        sleep 0.5
        exec "$SIM" --gadget dummy_udc.1 --gadget-name sim-bystander --usb-serial LAB-BYSTANDER \
            --usb-product 0x0200 --images $IMAGES --exit-after-idle 60 > "$RESULTS/$n.bystander.out" 2>&1
    ) & other=$!
    flash $n "$kname"; vrc=$?
    wait $SIM_PID; local src=$?
    echo "the other device: $(readlink -f "$(byid_of LAB-BYSTANDER)")" >> "$RESULTS/$n.log"
    kill -TERM $other 2>/dev/null; wait $other
    verdict $n $vrc $src
}

# A slow return: the handset stays away 15 s (beyond the pause, into the probing).
scenario_slow() { kname_run slow LAB-SLOW dummy_udc.0 --return-ms 15000; }

# Two handsets at once on the two gadgets, each with its own copy of vestrel (kernel names).
scenario_two() {
    local n=two a b ka kb pa pb va vb sa sb
    start_sim two-a dummy_udc.0 LAB-TWO-A --return-ms 2500; pa=$SIM_PID
    start_sim two-b dummy_udc.1 LAB-TWO-B --return-ms 1500; pb=$SIM_PID
    a=$(byid_of LAB-TWO-A); b=$(byid_of LAB-TWO-B)
    if ! wait_for "$a" 20 || ! wait_for "$b" 20; then
        echo "the by-id links did not appear" >> "$RESULTS/$n.log"; kill $pa $pb; wait; return 1
    fi
    ka=$(readlink -f "$a"); kb=$(readlink -f "$b")
    echo "devices: $ka and $kb (kernel names)" >> "$RESULTS/$n.log"
    flash two-a "$ka" & va=$!
    flash two-b "$kb" & vb=$!
    wait $va; va=$?; wait $vb; vb=$?
    wait $pa; sa=$?; wait $pb; sb=$?
    for x in two-a two-b; do cat "$RESULTS/$x.log" >> "$RESULTS/$n.log" 2>/dev/null; done
    verdict two-a $va $sa; local ra=$?
    verdict two-b $vb $sb; local rb=$?
    cat "$RESULTS/two-a.log" "$RESULTS/two-b.log" >> "$RESULTS/$n.log"
    [ $ra -eq 0 ] && [ $rb -eq 0 ]
}

# One copy per handset across its reboot. The first copy names the handset by its kernel name;
# once the handset is back from its reboot, and before the first copy's probe opens it again,
# a second copy names it by its by-id link (another name, so the per-name guard lets it start)
# and must be refused as busy by the claim on the USB port, naming the first copy, with exit
# status 6 and nothing sent; the first finishes byte for byte.
scenario_claim() {
    local n=claim serial=LAB-CLAIM link kname vrc src first second=-1 i holder="" holder_ok=no
    link=$(byid_of $serial)
    # Back 1 s after the reboot packet: the first copy's probe comes only after its 5 s pause.
    start_sim $n dummy_udc.0 $serial --return-ms 1000
    wait_link $n "$link" || return 1
    kname=$(readlink -f "$link")
    echo "first copy: $kname (kernel name); second copy: $link" >> "$RESULTS/$n.log"
    flash $n "$kname" & first=$!
    for ((i = 0; i < 2400; i++)); do grep -q '^back' "$RESULTS/$n.sim.out" && break; sleep 0.1; done
    if grep -q '^back' "$RESULTS/$n.sim.out" && wait_for "$link" 10; then
        echo "the handset is back as $(readlink -f "$link")" >> "$RESULTS/$n.log"
        flash $n-second "$link"; second=$?
        holder=$(grep -o 'held by PID [0-9]* (vestrel)' "$RESULTS/$n-second.vestrel.out" | head -n1 | tr -dc 0-9)
        # The copy named must be the first one, still at work.
        [ -n "$holder" ] && tr '\0' ' ' < "/proc/$holder/cmdline" 2>/dev/null | grep -q -- "--device $kname" &&
            holder_ok=yes
    else
        echo "the handset did not come back" >> "$RESULTS/$n.log"
    fi
    wait $first; vrc=$?
    wait $SIM_PID; src=$?
    echo "second copy: exit $second; the copy it named (PID ${holder:-none}) is the first: $holder_ok" >> "$RESULTS/$n.log"
    grep -h "busy\|outcome" "$RESULTS/$n-second.vestrel.out" 2>/dev/null | head -n 4 | cut -c1-400 >> "$RESULTS/$n.log"
    # The refusal came while the first copy still waited: before its probe opened the returned
    # node (the logs' times are of the same clock, and ISO times order as text).
    local refused found
    refused=$(grep -m1 "note: Error code 5" "$RESULTS/$n-second.vestrel.log" 2>/dev/null | cut -d' ' -f1)
    found=$(grep -m1 "handset found on USB port" "$RESULTS/$n.vestrel.log" 2>/dev/null | cut -d' ' -f1)
    echo "second copy refused at ${refused:-never}; the first copy opened the returned handset at ${found:-never}" >> "$RESULTS/$n.log"
    verdict $n $vrc $src && [ "$second" -eq 6 ] && [ $holder_ok = yes ] &&
        grep -q "USB port" "$RESULTS/$n-second.vestrel.out" &&
        [ -n "$refused" ] && [ -n "$found" ] && [[ $refused < $found ]]
}

# A hang-up (the gadget unbound, never to return) in one phase: the run must end, promptly, with
# "connection lost" (exit status 9), not hang.
hangup_run() {
    local n=$1 stage=$2 serial=LAB-HUP-$2 link vrc t0 t1
    link=$(byid_of $serial)
    start_sim $n dummy_udc.0 $serial --hangup-at $stage --exit-after-idle 25 --return-ms 2000
    wait_link $n "$link" || return 1
    t0=$(cut -d' ' -f1 /proc/uptime)
    flash $n "$link" --silence-limit 60; vrc=$?
    t1=$(cut -d' ' -f1 /proc/uptime)
    wait $SIM_PID
    echo "hang-up at $stage: vestrel exit $vrc after $(echo "$t1 - $t0" | bc) s" >> "$RESULTS/$n.log"
    grep -h "outcome" "$RESULTS/$n.vestrel.out" >> "$RESULTS/$n.log"
    [ $vrc -eq 9 ]
}
scenario_hangup_download() { hangup_run hangup-download download; }
scenario_hangup_stream() { hangup_run hangup-stream stream; }
scenario_hangup_kitl() { hangup_run hangup-kitl kitl-data; }
# A flash cut off in its last phase, finished: the gadget hangs up in the kITL data, then comes
# back (a new gadget, the same serial) in the state that run left it in, waiting for its flash
# image, and vestrel --flash-image-only sends FLASH.bin alone, byte for byte.
scenario_resume_kitl() {
    local n=resume-kitl serial=LAB-RESUME link vrc cutrc t0
    start_sim $n-cut dummy_udc.0 $serial --hangup-at kitl-data --exit-after-idle 25 --return-ms 2000
    link=$(byid_of $serial)
    wait_link $n "$link" || return 1
    flash $n-cut "$link" --silence-limit 60; cutrc=$?
    wait $SIM_PID
    echo "the cut-off run: vestrel exit $cutrc ($(grep -h outcome "$RESULTS/$n-cut.vestrel.out" | head -n1))" >> "$RESULTS/$n.log"
    [ $cutrc -eq 9 ] || return 1
    t0=$(cut -d' ' -f1 /proc/uptime)
    start_sim $n dummy_udc.0 $serial --start-at kitl
    wait_link $n "$link" || return 1
    flash $n "$link" --flash-image-only; vrc=$?
    echo "--flash-image-only: vestrel exit $vrc after $(echo "$(cut -d' ' -f1 /proc/uptime) - $t0" | bc) s" >> "$RESULTS/$n.log"
    wait $SIM_PID; verdict $n $vrc $?
}

# The udev rule made by vestrel --identify, installed in the VM; the run uses the rule's name
# (the default device, /dev/wceusbsh001).
scenario_rule() {
    local n=rule serial=LAB-RULE ident vrc
    (timeout 60 "$VESTREL" --identify > "$RESULTS/$n.identify.out" 2>&1) & ident=$!
    sleep 2
    start_sim $n dummy_udc.0 $serial --return-ms 2000 "${MM_IDS[@]}"
    wait $ident
    cat "$RESULTS/$n.identify.out" >> "$RESULTS/$n.log"
    grep '^SUBSYSTEM==' "$RESULTS/$n.identify.out" > /etc/udev/rules.d/60-vestrel-handset.rules
    [ -s /etc/udev/rules.d/60-vestrel-handset.rules ] || { echo "no rule lines" >> "$RESULTS/$n.log"; kill $SIM_PID; wait $SIM_PID; return 1; }
    udevadm control --reload
    udevadm trigger --action=add --subsystem-match=usb --subsystem-match=tty; udevadm settle --timeout=20
    wait_link $n /dev/wceusbsh001 || return 1
    echo "rule link: /dev/wceusbsh001 -> $(readlink -f /dev/wceusbsh001)" >> "$RESULTS/$n.log"
    (cd $IMAGES && timeout 240 "$VESTREL" --unattended --log "$RESULTS/$n.vestrel.log" \
        > "$RESULTS/$n.vestrel.out" 2>&1); vrc=$?
    wait $SIM_PID; verdict $n $vrc $?
}

MM_PID=""
# start_mm [ModemManager args]: a system D-Bus and ModemManager (its debug log in the results).
start_mm() {
    if [ ! -x /usr/sbin/ModemManager ]; then return 1; fi
    mkdir -p /run/dbus
    [ -S /run/dbus/system_bus_socket ] || dbus-daemon --system --fork --nopidfile || return 1
    /usr/sbin/ModemManager --debug "$@" >> "$RESULTS/modemmanager.log" 2>&1 & MM_PID=$!
    sleep 3
    kill -0 $MM_PID 2>/dev/null
}
# ModemManager running, the rule installed (from scenario rule): none of its probing reaches the
# handset, the run is byte for byte.
scenario_mm_rule() {
    local n=mm-rule serial=LAB-MMRULE link vrc
    [ -s /etc/udev/rules.d/60-vestrel-handset.rules ] || { echo "needs the rule (scenario rule)" >> "$RESULTS/$n.log"; return 1; }
    [ -n "$MM_PID" ] || start_mm || { echo "ModemManager did not start" >> "$RESULTS/$n.log"; return 1; }
    link=$(byid_of $serial)
    start_sim $n dummy_udc.0 $serial --return-ms 2000 "${MM_IDS[@]}"
    wait_link $n "$link" || return 1
    sleep 5 # time for ModemManager to probe, were it going to
    flash $n "$link"; vrc=$?
    wait $SIM_PID
    local src=$?
    echo "ModemManager about the handset's tty:" >> "$RESULTS/$n.log"
    grep -h "filtered\|allowed\|grabbed" "$RESULTS/modemmanager.log" | grep ttyACM | tail -n 4 | cut -c1-200 >> "$RESULTS/$n.log"
    verdict $n $vrc $src
}
# ModemManager running, no rule: it probes the new tty (AT commands); vestrel names it as the
# holder (exit status 6, the busy path).
scenario_mm_norule() {
    local n=mm-norule serial=LAB-MMNORULE link kname vrc i held=""
    rm -f /etc/udev/rules.d/60-vestrel-handset.rules; udevadm control --reload
    [ -n "$MM_PID" ] || start_mm || { echo "ModemManager did not start" >> "$RESULTS/$n.log"; return 1; }
    link=$(byid_of $serial)
    start_sim $n dummy_udc.0 $serial --return-ms 2000 --exit-after-idle 120 "${MM_IDS[@]}"
    wait_link $n "$link" || return 1
    kname=$(readlink -f "$link")
    for ((i = 0; i < 300; i++)); do
        if ls -l /proc/$MM_PID/fd 2>/dev/null | grep -q "$kname"; then held=yes; break; fi
        sleep 0.1
    done
    echo "ModemManager holds $kname: ${held:-no (not seen within 30 s)}" >> "$RESULTS/$n.log"
    flash $n "$kname"; vrc=$?
    grep -h "ModemManager\|busy\|Error code" "$RESULTS/$n.vestrel.out" | head -n 5 | cut -c1-400 >> "$RESULTS/$n.log"
    sleep 2
    kill $SIM_PID 2>/dev/null; wait $SIM_PID
    echo "what ModemManager sent the handset:" >> "$RESULTS/$n.log"
    grep -h 'outside\|fault' "$RESULTS/$n.summary.txt" | head -n 5 >> "$RESULTS/$n.log"
    grep -h "ttyACM.*\(AT\|-->\|<--\)" "$RESULTS/modemmanager.log" | head -n 5 | cut -c1-200 >> "$RESULTS/$n.log"
    echo "vestrel exit $vrc" >> "$RESULTS/$n.log"
    [ "$held" = yes ] && [ $vrc -eq 6 ] && grep -q ModemManager "$RESULTS/$n.vestrel.out"
}

# The benchmark figure: one unpaced whole run with a larger image set over the real USB path,
# beside the same run over a pty, in the same VM (bench/all/whole_run_bench).
scenario_bench() {
    local n=bench bench="$BUILD/bench/all/whole_run_bench" rc=0
    [ -x "$bench" ] || { echo "SKIP: $bench is not built" >> "$RESULTS/$n.log"; return 77; }
    local sizes=(--flash-size ${LAB_BENCH_FLASH:-4194304} --amss-size ${LAB_BENCH_AMSS:-1048576})
    for path in pty usb; do
        echo "== whole run, unpaced, over the $path" >> "$RESULTS/$n.log"
        if [ $path = pty ]; then
            (cd /tmp && timeout 600 "$bench" --sim "$SIM" --make-images "$MAKE_IMAGES" --rate 0 "${sizes[@]}") \
                >> "$RESULTS/$n.log" 2>&1 || rc=1
        else
            (cd /tmp && timeout 600 "$bench" --sim "$SIM" --make-images "$MAKE_IMAGES" --rate 0 "${sizes[@]}" \
                --gadget dummy_udc.1) >> "$RESULTS/$n.log" 2>&1 || rc=1
        fi
    done
    grep -h "MiB/s\|per MiB" "$RESULTS/$n.log" > "$RESULTS/bench-figures.txt"
    return $rc
}

# bench_events NAME SERIAL EVENT: the bench's JSON events of that kind for the handset with
# that serial (the bench tags each of a run's events with the handset's serial).
bench_events() { grep -h "\"event\":\"$3\"" "$RESULTS/$1.json" | grep -- "\"serial\":\"$2\""; }

# The service bench: four gadget handsets plugged in at different moments, one bench for all.
# A and B are flashed, C hangs up in the kITL phase, X carries USB ids the bench was not told
# to take; once A is done and unplugged (its gadget gone), A2 is plugged into the same port.
# Four runs end -- A, B and A2 (the port's second run) byte for byte, C "connection lost" with
# its next step -- and X is listed as ignored and never opened; the bench's exit status is C's.
scenario_bench_four() {
    local n=bench-four b brc=-1 pa pb pc px pa2 sa sb sa2 ra=1 rb=1 ra2=1 ok=yes state=/tmp/bench-four-state x
    rm -rf $state
    (cd /tmp && XDG_STATE_HOME=$state timeout 300 "$VESTREL" --bench --yes --json --count 4 \
        --usb-id 1d6b:0104 --images $IMAGES --silence-limit 60 \
        > "$RESULTS/$n.json" 2> "$RESULTS/$n.stderr") & b=$!
    sleep 1
    start_sim $n-a dummy_udc.0 LAB-BENCH-A --return-ms 2000; pa=$SIM_PID
    sleep 1
    start_sim $n-x dummy_udc.3 LAB-BENCH-X --usb-vendor 0x1234 --usb-product 0x5678; px=$SIM_PID
    sleep 2
    start_sim $n-b dummy_udc.1 LAB-BENCH-B --return-ms 3000; pb=$SIM_PID
    sleep 2
    start_sim $n-c dummy_udc.2 LAB-BENCH-C --hangup-at kitl-data --exit-after-idle 25 --return-ms 2000; pc=$SIM_PID
    # A's gadget goes when A's flash is done: the port is free for the next handset.
    wait $pa; sa=$?
    sleep 2
    start_sim $n-a2 dummy_udc.0 LAB-BENCH-A2 --return-ms 1500; pa2=$SIM_PID
    wait $b; brc=$?
    wait $pb; sb=$?
    wait $pa2; sa2=$?
    wait $pc
    kill -TERM $px 2>/dev/null; wait $px
    {
        echo "bench exit $brc"
        cat "$RESULTS/$n.stderr"
        grep -h '"event":"\(bench-start\|handset-seen\|handset-ignored\|run-started\|run-ended\|bench-end\)"' "$RESULTS/$n.json" | cut -c1-400
    } >> "$RESULTS/$n.log"
    # handset-sim's own verdict is strict; the echo inside open() is judged apart (judge.py).
    echo "handset-sim exits: A $sa, B $sb, A2 $sa2" >> "$RESULTS/$n.log"
    python3 "$SRC/tests/usb/judge.py" "$RESULTS/$n-a.verdict.json" >> "$RESULTS/$n.log" 2>&1 && ra=0
    python3 "$SRC/tests/usb/judge.py" "$RESULTS/$n-b.verdict.json" >> "$RESULTS/$n.log" 2>&1 && rb=0
    python3 "$SRC/tests/usb/judge.py" "$RESULTS/$n-a2.verdict.json" >> "$RESULTS/$n.log" 2>&1 && ra2=0
    [ $ra -eq 0 ] && [ $rb -eq 0 ] && [ $ra2 -eq 0 ] || { echo "FAIL: A, B or A2 not byte for byte" >> "$RESULTS/$n.log"; ok=no; }
    for x in A B A2; do
        bench_events $n LAB-BENCH-$x run-ended | grep -q '"exit_status":0' || { echo "FAIL: $x's run did not end flashed" >> "$RESULTS/$n.log"; ok=no; }
    done
    # A2 is the second run on A's port.
    local porta
    porta=$(bench_events $n LAB-BENCH-A run-started | grep -o '"port":"[^"]*"')
    bench_events $n LAB-BENCH-A2 run-started | grep "$porta" | grep -q '"run":2' ||
        { echo "FAIL: A2 was not the second run on A's port ($porta)" >> "$RESULTS/$n.log"; ok=no; }
    bench_events $n LAB-BENCH-C run-ended | grep '"exit_status":9' | grep -q '"next_step":"[^"]' ||
        { echo "FAIL: C's run did not end as connection lost with a next step" >> "$RESULTS/$n.log"; ok=no; }
    # X: ignored for its ids, no run, and not a byte reached it.
    grep -h '"event":"handset-ignored"' "$RESULTS/$n.json" | grep -q '1234:5678' ||
        { echo "FAIL: X was not listed as ignored for its ids" >> "$RESULTS/$n.log"; ok=no; }
    bench_events $n LAB-BENCH-X run-started | grep -q . && { echo "FAIL: a run started on X" >> "$RESULTS/$n.log"; ok=no; }
    x=$(python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); print(v["received_bytes"], v["frames"]["hdlc"], v["frames"]["kitl"], v["faults_total"])' "$RESULTS/$n-x.verdict.json" 2>&1)
    echo "X's verdict (received bytes, HDLC frames, kITL frames, faults): $x" >> "$RESULTS/$n.log"
    [ "$x" = "0 0 0 0" ] || { echo "FAIL: something reached X" >> "$RESULTS/$n.log"; ok=no; }
    # Every run's events are tagged with its handset.
    grep -v '"event":"\(bench-start\|bench-end\)"' "$RESULTS/$n.json" | grep -vq '"port":"' &&
        { echo "FAIL: an event without its port" >> "$RESULTS/$n.log"; ok=no; }
    [ "$(grep -c '^vestrel: bench: port' "$RESULTS/$n.stderr")" -eq 4 ] || { echo "FAIL: not one summary line per run" >> "$RESULTS/$n.log"; ok=no; }
    [ $brc -eq 9 ] || { echo "FAIL: the bench's exit status is $brc, not C's 9" >> "$RESULTS/$n.log"; ok=no; }
    [ $ok = yes ]
}

# The bench's figure: the same image set flashed to one gadget handset alone, then to four at
# once, each by one bench; the wall time of four against one, and the CPU time the bench and its
# runs took per handset (user + system, the handset simulators not counted).
scenario_bench_figure() {
    local n=bench-figure imgs=/tmp/images-figure rc=0 count p pids t t1="" t4=""
    "$MAKE_IMAGES" --out $imgs --flash-size ${LAB_FIGURE_FLASH:-1048576} --amss-size ${LAB_FIGURE_AMSS:-262144} > /dev/null ||
        { echo "make-images failed" >> "$RESULTS/$n.log"; return 1; }
    for count in 1 4; do
        pids=()
        for ((p = 0; p < count; p++)); do
            "$SIM" --gadget dummy_udc.$p --gadget-name sim-fig$p --usb-serial LAB-FIG-$count-$p --images $imgs \
                --return-ms 2000 --exit-after-idle 60 --verdict "$RESULTS/$n-$count-$p.verdict.json" \
                > "$RESULTS/$n-$count-$p.sim.out" 2>&1 & pids+=($!)
        done
        t=$( { TIMEFORMAT='%R %U %S'; time (cd /tmp && XDG_STATE_HOME=/tmp/bench-figure-state timeout 600 \
            "$VESTREL" --bench --yes --json --count $count --usb-id 1d6b:0104 --images $imgs \
            > "$RESULTS/$n-$count.json" 2>> "$RESULTS/$n.log"); } 2>&1 ) || rc=1
        for p in "${pids[@]}"; do wait $p; done
        for ((p = 0; p < count; p++)); do
            python3 "$SRC/tests/usb/judge.py" "$RESULTS/$n-$count-$p.verdict.json" >> "$RESULTS/$n.log" 2>&1 || rc=1
        done
        echo "$count at once: wall, user, system seconds: $t" >> "$RESULTS/$n.log"
        if [ $count = 1 ]; then t1=$t; else t4=$t; fi
    done
    [ $rc -eq 0 ] || { echo "a run failed: no figure" >> "$RESULTS/$n.log"; return 1; }
    awk -v one="$t1" -v four="$t4" 'BEGIN {
        split(one, a, " "); split(four, b, " ")
        printf "bench: four handsets at once took %.1f s, one alone %.1f s: wall time ratio %.2f (4.00 would be one after another)\n", b[1], a[1], b[1] / a[1]
        printf "bench: CPU per handset %.2f s at four at once, %.2f s alone (user + system)\n", (b[2] + b[3]) / 4, a[2] + a[3] }' |
        tee -a "$RESULTS/bench-figures.txt" >> "$RESULTS/$n.log"
}

# wine32-CASE: the Wine end-to-end case CASE (tests/e2e/wine/wine-e2e.sh) with the shipped i686
# Vestrel.exe under 32-bit Wine, which this VM's emulated processor runs whatever the host can.
# The prefix and the image set live in the VM's /tmp; logs and screenshots go to the results.
wine32_case() {
    local name=$1 case=${1#wine32-} rc
    E2E_WORK=/tmp/wine32 E2E_CANCEL_FROM=20 E2E_CANCEL_DELAYS="400 2500" E2E_ARTIFACTS=$RESULTS/wine32-artifacts MINGW32_DIR=$LAB_MINGW32_DIR MINGW64_DIR= \
        HANDSET_SIM=$SIM MAKE_IMAGES=$MAKE_IMAGES VESTREL_WINE_WHERE="lab VM" \
        timeout 1200 bash "$SRC/tests/e2e/wine/wine-e2e.sh" "$case" >> "$RESULTS/$name.log" 2>&1
    rc=$?
    [ -d "/tmp/wine32/$case" ] && [ "$case" != prefix ] && cp -r "/tmp/wine32/$case" "$RESULTS/$name.files" 2>/dev/null
    [ "$case" = prefix ] && cp /tmp/wine32/*.log "$RESULTS/" 2>/dev/null
    return $rc
}

for s in ${SCENARIOS:-byid}; do
    : > "$RESULTS/$s.log"
    t=$(cut -d' ' -f1 /proc/uptime)
    if [[ $s == wine32-* ]]; then
        wine32_case "$s"; rc=$?
    elif declare -F scenario_${s//-/_} >/dev/null; then
        scenario_${s//-/_}; rc=$?
    else
        echo "unknown scenario $s" >> "$RESULTS/$s.log"; rc=1
    fi
    echo "scenario took $(echo "$(cut -d' ' -f1 /proc/uptime) - $t" | bc) s" >> "$RESULTS/$s.log"
    finish $s $rc
done
[ -n "$MM_PID" ] && kill $MM_PID
dmesg > "$RESULTS/dmesg.txt"
touch "$RESULTS/lab-done"
