#!/bin/bash
# One scenario's CTest result from the lab's results folder (lab.sh ran them all in one boot).
#   check.sh RESULTS_DIR SCENARIO
# Exit: the scenario's result (0 pass, 1 fail), 77 when the lab was skipped (reason printed).
results=$1 name=$2
if [ -f "$results/SKIPPED" ]; then
    echo "SKIP: usb lab: $(cat "$results/SKIPPED")"
    exit 77
fi
if [ ! -f "$results/$name.rc" ]; then
    echo "usb lab: no result for $name (the lab did not get to it); end of the VM's log:"
    tail -n 20 "$results/in-vm.log" 2>/dev/null
    exit 1
fi
cat "$results/$name.log"
rc=$(cat "$results/$name.rc")
[ "$rc" = 77 ] && echo "SKIP: $name"
exit "$rc"
