#!/usr/bin/env python3
"""A handset found in another state than where a flash begins, and --flash-image-only.

handset-sim plays a handset that already waits for its flash image (--start-at kitl) or whose
flash programmer still runs (--start-at streaming). vestrel must say so within seconds, with its
own exit status, the next step and the command to go on with, having written nothing to the
handset but the one write packet any run starts with; the command it names must then flash the
handset byte for byte.

Usage: states_e2e.py CASE --vestrel PATH --sim PATH --make-images PATH
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

import terminal_e2e as t
from terminal_e2e import Failure, Pane, Sim, check



def vestrel(*args, cwd, timeout=60):
    start = time.monotonic()
    run = subprocess.run([t.ARGS.vestrel, *args], cwd=cwd, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=timeout)
    return run, time.monotonic() - start


def verdict(work):
    with open(os.path.join(work, "verdict.json")) as f:
        return json.load(f)


def stray_bytes(fault):
    match = re.match(r"(\d+) byte\(s\) outside any kITL frame", fault["what"])
    return int(match.group(1)) if match else None


def expect_flash_after_one_write_packet(work, sim):
    """FLASH.bin arrived byte for byte, and nothing else was written to the handset but the first
    run's one write packet (1017 data bytes in a frame of at least 1028 bytes; a second packet
    would double that), all before the first kITL frame."""
    check(sim.finish() in (0, 1), "handset-sim did not end:\n" + sim.output())
    v = verdict(work)
    flash = [item for item in v["items"] if item["name"] == "flash"][0]
    check(flash["status"] == "match", "flash image: %r" % flash)
    faults = v["faults"]
    check(len(faults) == 1 and stray_bytes(faults[0]) is not None and 1028 <= stray_bytes(faults[0]) < 2056,
          "faults: %s" % json.dumps(faults, indent=1))


def case_kitl_state(work, images):
    """Waiting for its flash image: exit 12 at once, then the command named flashes FLASH.bin."""
    sim = Sim(work, images, "--start-at", "kitl", "--verdict", os.path.join(work, "verdict.json"))
    try:
        run, took = vestrel("--device", sim.link, "--unattended", cwd=images)
        said = run.stderr
        check(run.returncode == 12, "exit status %d, not 12:\n%s" % (run.returncode, said))
        check(took < 15, "took %.1f s: the run must not wait for a time-out" % took)
        for text in ["vestrel: outcome awaits-flash-image (exit status 12); log: ",
                     "vestrel: the handset is waiting for its flash image",
                     "vestrel: next step: the handset waits for its flash image: send FLASH.bin alone",
                     # The box of a write that was not acknowledged, as for any wrong answer.
                     "Switch to Upgrade Mode error: write packet 1 not acknowledged."]:
            check(text in said, "%r not in:\n%s" % (text, said))
        go_on = re.search(r"^vestrel: go on with: (.*)$", said, re.M)
        check(go_on, "no command to go on with:\n" + said)
        words = shlex.split(go_on.group(1))
        check(words[:2] == [t.ARGS.vestrel, "--flash-image-only"] and "--unattended" in words,
              "command: %r" % words)
        check(words[words.index("--images") + 1] == os.path.realpath(images), "images in %r" % words)
        check(words[words.index("--device") + 1] == sim.link, "device in %r" % words)

        # The command as printed, from another directory: it finishes the handset.
        done, _ = vestrel(*words[1:], cwd=work, timeout=120)
        check(done.returncode == 0, "the named command: exit status %d\n%s" % (done.returncode, done.stderr))
        expect_flash_after_one_write_packet(work, sim)
    finally:
        sim.close()


def case_streaming_state(work, images):
    """Programmer already running: exit 13 at once, a reset as the next step, one packet sent."""
    sim = Sim(work, images, "--start-at", "streaming", "--verdict", os.path.join(work, "verdict.json"))
    try:
        run, took = vestrel("--device", sim.link, "--unattended", "--json", cwd=images)
        check(run.returncode == 13, "exit status %d, not 13:\n%s" % (run.returncode, run.stderr))
        check(took < 15, "took %.1f s" % took)
        # The story, in order: outcome, step, message, bytes and time, state, next step.
        story = ["vestrel: outcome programmer-running (exit status 13); log: ",
                 "vestrel: stopped in: programmer upload",
                 "vestrel: message: Switch to Upgrade Mode error: write packet 1 not acknowledged.",
                 " acknowledged by the handset (0 of ",
                 "; elapsed 0:0",
                 "vestrel: the handset's flash programmer is already running",
                 "vestrel: next step: the flash programmer of an earlier flash still runs"]
        at = [run.stderr.find(text) for text in story]
        check(all(i >= 0 for i in at) and at == sorted(at), "story %s in:\n%s" % (at, run.stderr))
        check("go on with:" not in run.stderr, "a handset with its programmer running needs a reset first")
        outcome = json.loads(run.stdout.splitlines()[-1])
        check(outcome["outcome"] == "programmer-running" and outcome["exit_status"] == 13
              and "reset the handset" in outcome["next_step"] and "command" not in outcome
              and outcome["phase"] == "programmer upload" and outcome["acknowledged_bytes"] == 0
              and outcome["total_bytes"] > 0 and outcome["elapsed_seconds"] < 10
              and outcome["message"] == "Switch to Upgrade Mode error: write packet 1 not acknowledged."
              and os.path.isfile(outcome["log"]), "outcome event: %r" % outcome)
        with open(outcome["log"]) as log:
            text = log.read()
        check("handset state: flash programmer already running" in text and "next step: " in text
              and "stopped in: programmer upload" in text and "message: Switch to Upgrade Mode" in text,
              "the log does not name the state and the next step:\n" + text[-2000:])
        # Without a reset, --skip-programmer goes on from the hello packet and flashes the rest.
        done, _ = vestrel("--device", sim.link, "--unattended", "--skip-programmer", cwd=images, timeout=120)
        check(done.returncode == 0, "--skip-programmer: exit status %d\n%s" % (done.returncode, done.stderr))
        check("Switching to download mode" not in done.stdout, "the programmer was sent:\n" + done.stdout)
        check(sim.finish() in (0, 1), "handset-sim did not end:\n" + sim.output())
        v = verdict(work)
        check(all(item["status"] in ("match", "skipped") for item in v["items"]),
              "items: %s" % json.dumps(v["items"], indent=1))
        # Nothing unexpected but the first run's one write packet.
        check(len(v["faults"]) == 1 and "unexpected command 0x0F to the programmer" in v["faults"][0]["what"],
              "what the handset received: %s" % json.dumps(v, indent=1))
    finally:
        sim.close()


def case_flash_image_only(work, images):
    """--flash-image-only needs FLASH.bin alone and flashes it byte for byte, bars 80 to 100."""
    only = os.path.join(work, "only-flash")
    os.makedirs(only)
    shutil.copy(os.path.join(images, "FLASH.bin"), only)
    empty = os.path.join(work, "empty")
    os.makedirs(empty)

    # Without FLASH.bin nothing is opened; the other files are not asked for.
    run, _ = vestrel("--flash-image-only", "--unattended", "--device", os.path.join(work, "none"), cwd=empty)
    check(run.returncode == 4, "exit status %d\n%s" % (run.returncode, run.stderr))
    check("FLASH.bin: missing" in run.stderr and "NPRG7200.hex" not in run.stderr, run.stderr)
    check("run again with --flash-image-only" in run.stderr, "next step:\n" + run.stderr)

    sim = Sim(work, images, "--start-at", "kitl")
    try:
        run, _ = vestrel("--flash-image-only", "--unattended", "--device", sim.link, "--images", only,
                         timeout=120, cwd=work)
        out = run.stdout
        check(run.returncode == 0, "exit status %d:\n%s%s" % (run.returncode, out, run.stderr))
        shown = [int(p) for p in re.findall(r"percent: (\d+)%", out)]
        # The page starts at 0 % (shown only when the face saw it before the run moved it); the
        # run moves it from 80 on, never below.
        moved = [p for p in shown if p != 0]
        check(len(moved) >= 2 and moved[0] == 80 and moved[-1] == 100 and shown == sorted(shown),
              "percent label: %s" % shown)
        for line in ["status: Downloading flash...", "status: Upgrade finished",
                     "message box \"Vestrel\" [i]: Upgrade completed, download successful, please reboot your device.",
                     "vestrel: outcome success (exit status 0)"]:
            check(line in out + run.stderr, "%r missing:\n%s%s" % (line, out, run.stderr))
        check("Switching to download mode" not in out, "the programmer upload ran:\n" + out)
        check(sim.finish() == 0, "verdict:\n" + sim.output())
    finally:
        sim.close()


def terminal_to_offer(work, images, sim):
    """The terminal wizard against a handset waiting for its flash image, up to the offer."""
    pane = Pane(work, images, sim.link)
    pane.wait_text("I agree with the statement above", 15)
    pane.keys("Space", "Enter")
    pane.wait_text("[  OK  ]", 30, "the failure's box")
    check("write packet 1 not" in pane.screen(), pane.screen())
    pane.keys("Enter")
    pane.wait_text("Send FLASH.bin only now?", 15, "the offer to send FLASH.bin alone")
    check("[ No ]" in pane.screen() and "[ Yes ]" in pane.screen(), pane.screen())
    return pane


def case_kitl_state_terminal(work, images):
    """The terminal wizard: No (the default) leaves the state and the command on the terminal;
    Yes sends FLASH.bin there and then, byte for byte."""
    sim = Sim(work, images, "--start-at", "kitl")
    pane = None
    try:
        pane = terminal_to_offer(work, images, sim)
        pane.keys("Enter")  # No
        pane.keys("Escape")
        status = pane.exit_status(30)
        screen = subprocess.run(pane.tmux + ["capture-pane", "-p", "-J", "-S", "-50"], check=True,
                                capture_output=True, text=True).stdout
        check(status == 12, "exit status %d\n%s" % (status, screen))
        for text in ["outcome awaits-flash-image (exit status 12)", "stopped in: programmer upload",
                     "message: Switch to Upgrade Mode error: write packet 1 not acknowledged.",
                     "waiting for its flash image",
                     "go on with: ", "--flash-image-only"]:
            check(text in screen, "%r not on the terminal:\n%s" % (text, screen))
    finally:
        if pane is not None:
            pane.close()
        sim.close()

    sim = Sim(work, images, "--start-at", "kitl", "--verdict", os.path.join(work, "verdict.json"))
    pane = None
    try:
        pane = terminal_to_offer(work, images, sim)
        pane.keys("y")
        pane.wait_text("Upgrade completed, download successful", 60, "the success box")
        # The total counts FLASH.bin alone (the figure before it may lag the box by a refresh).
        screen = pane.screen()
        check("all files:" not in screen or re.search(r"all files: [0-9.]+ [KMG]?i?B of 59\.2 KiB", screen),
              "the upgrade after Yes is FLASH.bin alone:\n" + screen)
        pane.keys("Enter")
        pane.wait_text("[ Finish ]", 15)
        pane.keys("f")
        status = pane.exit_status(30)
        check(status == 0, "exit status %d after Yes\n%s" % (status, pane.screen()))
        expect_flash_after_one_write_packet(work, sim)
    finally:
        if pane is not None:
            pane.close()
        sim.close()


CASES = {
    "kitl-state": case_kitl_state,
    "kitl-state-terminal": case_kitl_state_terminal,
    "streaming-state": case_streaming_state,
    "flash-image-only": case_flash_image_only,
}



if __name__ == "__main__":
    sys.exit(t.main(CASES, "vestrel-states-"))
