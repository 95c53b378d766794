#!/usr/bin/env python3
"""Judges a handset-sim verdict from the lab: every item byte for byte and the conversation done.

One kind of fault is forgiven, and only by its own signature: the kernel echoing back, inside
open(), what the handset had queued while its new tty node was closed and still cooked. That echo
happens before open() returns, so no program can stop it (docs/linux.md). What comes back is the
handset's own kITL announcement (type 0xBB), whole or spoiled by the echo's rewriting of control
bytes, before the host's acknowledgement (stage kitl-announce). So a fault is the echo when it is,
at stage kitl-announce, one of:
  - bytes outside any kITL frame (the spoiled parts of an echoed announcement);
  - a frame of the announcement type where the acknowledgement was due (an announcement echoed whole);
  - a dropped frame whose header carries the announcement type (one spoiled after its header).
Anything else -- a data frame before the acknowledgement, an acknowledgement of the wrong shape, a
fault at any other stage, more faults than the verdict lists -- is printed as a failure.
Exit 0 = byte for byte (with or without that echo), 1 = not.
Usage: judge.py VERDICT.json"""
import json
import re
import sys

ANNOUNCE = 0xBB
STAGE = "kitl-announce"
STRAY = re.compile(r"^\d+ byte\(s\) outside any kITL frame before it$")
WHOLE = re.compile(r"^frame type 0xBB with 36 data bytes where the acknowledgement of the announcement was due$")
DROPPED = re.compile(r"^(header sum|data sum|data length) .*, frame dropped: ((?:[0-9A-F]{2} ?)+)$")


def is_echo(fault):
    if fault["stage"] != STAGE:
        return False
    what = fault["what"]
    if STRAY.match(what) or WHOLE.match(what):
        return True
    m = DROPPED.match(what)
    if not m:
        return False
    header = [int(h, 16) for h in m.group(2).split()]
    # Magic (4 bytes), then the type: the echo's rewriting leaves both alone (no control bytes).
    return len(header) >= 5 and header[:4] == [0x6B, 0x49, 0x54, 0x4C] and header[4] == ANNOUNCE


def judge(v):
    """Returns (passed, summary line, failure lines)."""
    # "skipped": an item before the stage the handset was started at (handset-sim --start-at).
    items_ok = all(i["status"] in ("match", "skipped") for i in v["items"])
    echo = [f for f in v["faults"] if is_echo(f)]
    other = [f for f in v["faults"] if not is_echo(f)]
    unlisted = v["faults_total"] - len(v["faults"])
    lines = [f"  fault [{f['stage']} #{f['frame']}] {f['what']}" for f in other]
    if unlisted:
        lines.append(f"  {unlisted} more fault(s) not listed in the verdict, so not judged")
    if not items_ok:
        lines += [f"  item {i.get('name', '?')}: {i['status']}" for i in v["items"] if i["status"] not in ("match", "skipped")]
    summary = (f"verdict: {v['result']}, stage {v['stage']}, items {'all match' if items_ok else 'DIFFER'}, "
               f"faults {v['faults_total']} ({len(echo)} the echo inside open() of the queued kITL announcement, "
               f"{len(other) + unlisted} other)")
    return items_ok and v["stage"] == "done" and not other and not unlisted, summary, lines


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        passed, summary, lines = judge(json.load(f))
    print(summary)
    for line in lines:
        print(line)
    sys.exit(0 if passed else 1)
