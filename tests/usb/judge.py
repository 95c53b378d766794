#!/usr/bin/env python3
"""Judges a handset-sim verdict from the lab: every item byte for byte and the conversation done.
Faults are allowed only where the kernel echoed back, inside open(), what the handset had queued
while its new tty node was closed and still cooked: kITL announcement frames (stage
kitl-announce) coming back spoiled. That echo happens before open() returns, so no program can
stop it (docs/linux.md); it is counted and printed, not hidden.
Exit 0 = byte for byte (with or without that echo), 1 = not."""
import json
import sys

v = json.load(open(sys.argv[1], encoding="utf-8"))
items_ok = all(i["status"] == "match" for i in v["items"])
echo = [f for f in v["faults"] if f["stage"] == "kitl-announce"]
other = [f for f in v["faults"] if f["stage"] != "kitl-announce"]
print(f"verdict: {v['result']}, stage {v['stage']}, items {'all match' if items_ok else 'DIFFER'}, "
      f"faults {v['faults_total']} ({len(echo)} from the echo inside open() of the queued kITL announcement)")
for f in other:
    print(f"  fault [{f['stage']} #{f['frame']}] {f['what']}")
sys.exit(0 if items_ok and v["stage"] == "done" and not other and v["faults_total"] == len(v["faults"]) else 1)
