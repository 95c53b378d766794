#!/usr/bin/env python3
"""The open-to-raw window of every open of the device in an strace log (strace -f -ttt -T -e
trace=openat,ioctl): from the moment open() returned to the moment the TCSETS* that made the tty
raw returned, on the same descriptor. strace's own stops add to it: an upper bound."""
import re
import sys

LINE = re.compile(r'^(?P<pid>\d+)\s+(?P<ts>\d+\.\d+)\s+(?P<call>\w+)\((?P<args>.*)\)\s+=\s+(?P<ret>-?\d+)'
                  r'.*<(?P<dur>\d+\.\d+)>\s*$')
device = sys.argv[2]
opens = {}
windows = []
for raw in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = LINE.match(raw.strip())
    if not m:
        continue
    end = float(m["ts"]) + float(m["dur"])
    if m["call"] == "openat":
        path = re.search(r'"([^"]*)"', m["args"])
        if path and int(m["ret"]) >= 0 and re.search(device, path.group(1)):
            opens[(m["pid"], m["ret"])] = (end, path.group(1))
    elif m["call"] == "ioctl" and re.match(r'\d+, TCSETS', m["args"]):
        key = (m["pid"], m["args"].split(",")[0])
        if key in opens:
            start, path = opens.pop(key)
            windows.append((end - start) * 1e6)
            print(f"open of {path}: raw {windows[-1]:.0f} us after open() returned")
if not windows:
    print("no open of the device followed by TCSETS found")
    sys.exit(1)
print(f"open-to-raw window: {max(windows):.0f} us (largest of {len(windows)} opens; "
      f"median {sorted(windows)[len(windows) // 2]:.0f} us; measured with strace, an upper bound)")
