#!/usr/bin/env python3
"""End-to-end runs of the terminal wizard against handset-sim.

vestrel runs in a tmux pane of 80x25 (a real pseudo-terminal and a terminal emulator whose
screen can be read back); the test presses keys as a user would, reads the screen and ends
with handset-sim's verdict. The unattended cases run vestrel without a terminal.

Usage: terminal_e2e.py CASE --vestrel PATH --sim PATH --make-images PATH
"""

import argparse
import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ARGS = None


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Sim:
    """handset-sim on a pty, published as a link in the work directory."""

    def __init__(self, work, images, *options):
        self.link = os.path.join(work, "wceusbsh001")
        self.out_path = os.path.join(work, "sim.out")
        self.summary = os.path.join(work, "summary.txt")
        self.out = open(self.out_path, "w")
        self.proc = subprocess.Popen(
            [ARGS.sim, "--link", self.link, "--images", images, "--summary", self.summary,
             "--return-ms", "500", *options],
            stdout=self.out, stderr=subprocess.STDOUT)
        wait_for(lambda: "ready " in self.output(), 20, "handset-sim to be ready")

    def output(self):
        with open(self.out_path) as f:
            return f.read()

    def finish(self, timeout=20):
        """The exit status: 0 flashed byte for byte, 1 not; a handset left waiting is ended."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGTERM)
            return self.proc.wait(20)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


class Pane:
    """vestrel in a tmux pane of its own server."""

    count = 0

    def __init__(self, work, cwd, device, columns=80, lines=25, extra="", env="LANG=C.UTF-8"):
        Pane.count += 1
        self.socket = "vestrel-e2e-%d-%d" % (os.getpid(), Pane.count)
        self.tmux = ["tmux", "-L", self.socket, "-f", "/dev/null"]
        command = ("%s %s --device %s %s; echo VESTREL-EXIT=$?; sleep 600"
                   % (env, ARGS.vestrel, device, extra))
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(columns), "-y", str(lines),
                                    "-c", cwd, command], check=True)
        self.started = time.monotonic()

    def screen(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p"], check=True,
                              capture_output=True, text=True).stdout

    def lines(self):
        return self.screen().split("\n")

    def keys(self, *keys):
        subprocess.run(self.tmux + ["send-keys", *keys], check=True)
        time.sleep(0.15)

    def resize(self, columns, lines):
        subprocess.run(self.tmux + ["resize-window", "-x", str(columns), "-y", str(lines)], check=True)

    def wizard_pid(self):
        shell = subprocess.run(self.tmux + ["display", "-p", "#{pane_pid}"], check=True,
                               capture_output=True, text=True).stdout.strip()
        out = subprocess.run(["pgrep", "-P", shell, "-f", ARGS.vestrel], capture_output=True, text=True)
        pids = out.stdout.split()
        return int(pids[0]) if pids else None

    def wait_text(self, text, timeout, what=None):
        wait_for(lambda: text in self.screen(), timeout, what or repr(text), self.screen)

    def exit_status(self, timeout=20):
        wait_for(lambda: "VESTREL-EXIT=" in self.screen(), timeout, "vestrel to end", self.screen)
        return int(re.search(r"VESTREL-EXIT=(\d+)", self.screen()).group(1))

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)


def wait_for(condition, timeout, what, show=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.1)
    raise Failure("timed out waiting for %s%s" % (what, "\n" + show() if show else ""))


def button_row(pane):
    return pane.lines()[-2] if pane.lines()[-1] == "" else pane.lines()[-1]


def buttons(pane):
    """Pressable buttons are drawn in brackets, disabled ones without."""
    row = [line for line in pane.lines() if "Cancel" in line and ("Back" in line)]
    check(row, "no button row on the screen:\n" + pane.screen())
    found = re.findall(r"\[ (< Back|Next >|Finish|Cancel) \]", row[-1])
    return set(found), row[-1]


def close_boxes(pane, timeout):
    """Closes message boxes with Enter as they come; returns the screens of the boxes seen."""
    seen = []
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        screen = pane.screen()
        if "[  OK  ]" in screen:
            seen.append(screen)
            pane.keys("Enter")
            time.sleep(0.3)
            continue
        time.sleep(0.2)
    return seen


def welcome_to_download(pane):
    pane.wait_text("I agree with the statement above", 15)
    screen = pane.screen()
    check(screen.split("\n")[0].strip() == "Korvane", "title line:\n" + screen)
    # The whole notice and caution are readable in 80x25, down to their last words.
    for text in ["This program will upgrade the software", "3. Click \"Next\"",
                 "Caution:", "current configuration", "[ ] I agree"]:
        check(text in screen, "%r not on the welcome page:\n%s" % (text, screen))
    pressable, row = buttons(pane)
    check(pressable == {"Cancel"}, "Next must wait for the box: " + row)
    pane.keys("Space")
    pane.wait_text("[x] I agree", 5)
    wait_for(lambda: "Next >" in buttons(pane)[0], 5, "Next to be enabled", pane.screen)
    pane.keys("Space")
    wait_for(lambda: "Next >" not in buttons(pane)[0], 5, "Next to be disabled again", pane.screen)
    pane.keys("Space")
    wait_for(lambda: "Next >" in buttons(pane)[0], 5, "Next to be enabled", pane.screen)
    pane.keys("M-n")
    wait_for(lambda: pane.lines()[0].strip() == "Download Image", 15, "the download page", pane.screen)
    pressable, row = buttons(pane)
    check(pressable == {"Cancel"}, "during a run only Cancel: " + row)
    check("Please wait..." in pane.screen() and "DO NOT REMOVE THE USB CABLE." in pane.screen(),
          "download page notice:\n" + pane.screen())


def case_full_run(work, images):
    sim = Sim(work, images)
    pane = Pane(work, images, sim.link)
    try:
        welcome_to_download(pane)
        # A resize redraws at the new size: title on top, buttons on the last line.
        pane.resize(100, 30)
        wait_for(lambda: len(pane.lines()) >= 30 and "Cancel" in pane.lines()[29], 5,
                 "the redraw at 100x30", pane.screen)
        pane.resize(80, 25)
        wait_for(lambda: "Cancel" in pane.lines()[24], 5, "the redraw at 80x25", pane.screen)
        pane.wait_text("Upgrade completed, download successful, please reboot your", 120)
        screen = pane.screen()
        check("[i]" in screen and "Vestrel" in screen and "[  OK  ]" in screen, "success box:\n" + screen)
        pane.keys("Enter")
        wait_for(lambda: "Finish" in buttons(pane)[0], 10, "Finish", pane.screen)
        pressable, row = buttons(pane)
        check(pressable == {"Finish"}, "at the end only Finish: " + row)
        check("100%" in pane.screen(), "percent label at the end:\n" + pane.screen())
        pane.keys("c")  # Cancel is disabled: nothing happens
        time.sleep(0.5)
        check("VESTREL-EXIT" not in pane.screen(), "a disabled Cancel closed the wizard")
        pane.keys("f")
        check(pane.exit_status() == 0, "exit status after Finish")
        check(sim.finish() == 0, "verdict:\n" + sim.output())
    finally:
        pane.close()
        sim.close()


def case_partition_refused(work, images):
    sim = Sim(work, images, "--scenario", "partition-status", "--status", "2")
    pane = Pane(work, images, sim.link)
    try:
        welcome_to_download(pane)
        pane.wait_text("[  OK  ]", 60, "the failure message")
        check("[X]" in pane.screen(), "error marker:\n" + pane.screen())
        close_boxes(pane, 4)
        # The failed run: both bars and the label back at zero, only Cancel left.
        wait_for(lambda: buttons(pane)[0] == {"Cancel"} and re.search(r"^\s+0%\s*$", pane.screen(), re.M),
                 10, "the reset after the failure", pane.screen)
        check("Next >" in buttons(pane)[1] and "Finish" not in buttons(pane)[1], buttons(pane)[1])
        check("\u2588" not in pane.screen(), "bars must be empty:\n" + pane.screen())
        pane.keys("Escape")
        # Leaving after the failure: the status names the failure, not the leaving.
        check(pane.exit_status() == 8, "exit status after Cancel on a refused run")
        check(sim.finish() == 1, "the handset must not count as flashed:\n" + sim.output())
        with open(sim.summary) as f:
            summary = f.read()
        check("oemsbl" in summary and "missing" in summary, "no boot image may arrive:\n" + summary)
    finally:
        pane.close()
        sim.close()


def case_cancel_mid_run(work, images):
    # The handset stops answering at the partition table: the wizard waits without end.
    sim = Sim(work, images, "--scenario", "silent", "--at", "partition")
    pane = Pane(work, images, sim.link)
    try:
        welcome_to_download(pane)
        pane.wait_text("10%", 60, "the programmer upload")
        time.sleep(7)  # the pause and the handshake; then the partition table waits
        check("VESTREL-EXIT" not in pane.screen(), "ended by itself:\n" + pane.screen())
        pane.keys("c")
        pane.wait_text("Stop the upgrade?", 5)
        started = time.monotonic()
        pane.keys("s")
        status = pane.exit_status(30)
        took = time.monotonic() - started
        check(status == 1, "exit status after Cancel")
        # Cancel gives the worker 2000 ms, then stops it.
        check(1.8 <= took <= 10, "Cancel took %.1f s" % took)
        # The terminal is back: the wizard's screen is gone, the shell's line is there.
        check("Download Image" not in pane.screen(), "screen not restored:\n" + pane.screen())
        sim.finish(5)
    finally:
        pane.close()
        sim.close()


def case_signals(work, images):
    sim = Sim(work, images, "--scenario", "silent", "--at", "partition")
    try:
        # Ctrl+C on the welcome page ends at once, as interrupted.
        pane = Pane(work, images, sim.link)
        try:
            pane.wait_text("I agree with the statement above", 15)
            pane.keys("C-c")
            check(pane.exit_status(10) == 130, "exit status after Ctrl+C")
            check("Korvane" not in pane.screen(), "screen not restored:\n" + pane.screen())
        finally:
            pane.close()
        # SIGTERM in the middle of a run: the same way out, the worker stopped, the terminal back.
        pane = Pane(work, images, sim.link)
        try:
            welcome_to_download(pane)
            pane.wait_text("10%", 60, "the programmer upload")
            pid = pane.wizard_pid()
            check(pid is not None, "no vestrel process")
            os.kill(pid, signal.SIGTERM)
            check(pane.exit_status(30) == 143, "exit status after SIGTERM")
            check("Download Image" not in pane.screen(), "screen not restored:\n" + pane.screen())
            # The tty modes are back too: what is typed now is echoed by the terminal.
            pane.keys("-l", "typed-back")
            pane.wait_text("typed-back", 5, "the echo of typed keys")
        finally:
            pane.close()
    finally:
        sim.close()


def case_single_copy(work, images):
    pane = Pane(work, images, os.path.join(work, "no-device"))
    try:
        pane.wait_text("I agree with the statement above", 15)
        started = time.monotonic()
        # One copy per device: a second copy for the same device says who holds it and ends as
        # "device busy".
        second = subprocess.run([ARGS.vestrel, "--unattended", "--device", os.path.join(work, "no-device")],
                                cwd=images, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=20)
        check(second.returncode == 6 and second.stdout == "" and "another copy of vestrel (PID" in second.stderr,
              "a second copy must say which copy holds the device: %r" % (second,))
        check(time.monotonic() - started < 5, "the second copy took too long")
        pane.wait_text("Another copy of the program was started", 5)
        # Once the first copy shows the download page it no longer stops a new one; the
        # welcome page of a copy is what counts. Here: end the first, then a new copy runs.
        pane.keys("Escape")
        check(pane.exit_status() == 1, "exit status after Escape")
        third = subprocess.run([ARGS.vestrel, "--unattended", "--device", os.path.join(work, "none")],
                               cwd=images, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                               timeout=30)
        check("page \"Korvane\"" in third.stdout, "a new copy must run:\n" + third.stdout)
    finally:
        pane.close()


def run_unattended(images, device, *extra, timeout=180):
    return subprocess.run([ARGS.vestrel, "--device", device, "--unattended", *extra], cwd=images,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=timeout)


def case_unattended(work, images):
    sim = Sim(work, images)
    try:
        run = run_unattended(images, sim.link)
        out = run.stdout
        check(run.returncode == 0, "exit status %d:\n%s%s" % (run.returncode, out, run.stderr))
        for line in ["unattended (--unattended given)", "page \"Korvane\"",
                     "caution (red): Caution:", "user: ticks \"I agree with the statement above\"",
                     "user: presses Next >", "page \"Download Image\"", "percent: 10%", "percent: 100%",
                     "message box \"Vestrel\" [i]: Upgrade completed, download successful, please reboot your device.",
                     "buttons (< Back disabled) [Finish] (Cancel disabled)", "user: presses Finish",
                     "wizard closed with Finish"]:
            check(line in out, "%r missing from:\n%s" % (line, out))
        # Percentages come in order.
        shown = [int(p) for p in re.findall(r"percent: (\d+)%", out)]
        check(shown == sorted(shown), "percent label out of order: %s" % shown)
        check(sim.finish() == 0, "verdict:\n" + sim.output())
    finally:
        sim.close()


def case_unattended_busy(work, images):
    sim = Sim(work, images)
    holder = os.open(sim.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        # Another program holds the device.
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        run = run_unattended(images, sim.link, timeout=60)
        out, err = run.stdout, run.stderr
        check(run.returncode == 6, "exit status %d:\n%s%s" % (run.returncode, out, err))
        # The failure and what it means on stderr, the wizard's progress on stdout.
        check("Can't find Windows CE USB device\n" in err and "Error code: 5" in err, err)
        check("The device is busy" in err, "the plain sentence is missing:\n" + err)
        check("Error code" not in out, out)
        check("wizard cancelled" in out, out)
    finally:
        os.close(holder)
        sim.close()


def case_safe_keys(work, images):
    """Keys typed ahead reach the page they were meant for; a stray key never stops a run."""
    sim = Sim(work, images, "--return-ms", "9000")
    pane = Pane(work, images, sim.link)
    try:
        pane.wait_text("I agree with the statement above", 15)
        # Tick and Next in one burst: the Enter must not be lost to the tick.
        pane.keys("Space", "Enter")
        wait_for(lambda: pane.lines()[0].strip() == "Download Image", 10, "the download page", pane.screen)
        check("this step" in pane.screen() and "whole upgrade" in pane.screen(), "bar labels:\n" + pane.screen())
        # The fixed pause after the programmer upload is counted down.
        pane.wait_text("waiting for the flash programmer to start: 0:0", 60)
        check("file NPRG7200.hex:" in pane.screen(), "the file being sent:\n" + pane.screen())
        # Reflex keys during the run: nothing stops, nothing asks.
        pane.keys("Enter")
        pane.keys("Space")
        time.sleep(0.5)
        check("Stop the upgrade?" not in pane.screen() and "VESTREL-EXIT" not in pane.screen(),
              "a stray key acted on the run:\n" + pane.screen())
        # Cancel asks, and Continue is the default.
        pane.keys("c")
        pane.wait_text("Stop the upgrade? The handset may not start until it is flashed again.", 5)
        check("[ Continue ]" in pane.screen() and "[ Stop ]" in pane.screen(), pane.screen())
        pane.keys("Enter")
        wait_for(lambda: "Stop the upgrade?" not in pane.screen(), 5, "the question to close", pane.screen)
        pane.wait_text("waiting for the handset to come back: 0:0", 60)
        pane.wait_text(" of 10:00", 5)
        pane.wait_text("Upgrade completed, download successful", 120)
        # Ctrl+C at the final box: the handset is flashed, so the run counts as a success.
        pane.keys("C-c")
        check(pane.exit_status() == 0, "exit status after Ctrl+C at the final box")
        check(sim.finish() == 0, "verdict:\n" + sim.output())
    finally:
        pane.close()
        sim.close()


def case_silent_handset(work, images):
    """A handset silent from hello on: the silence is counted on the screen, the programmer's
    speed stays as it was, the limit brings up a question; keeping on waiting asks again one limit
    later, giving up ends the run as "handset silent"."""
    sim = Sim(work, images, "--scenario", "silent", "--at", "hello")
    pane = Pane(work, images, sim.link, extra="--silence-limit 5")
    try:
        welcome_to_download(pane)
        pane.wait_text("Sending hello packet...", 60)
        pane.wait_text("no answer for 0:02 (asking at 0:05)", 10)
        first = re.search(r"file NPRG7200\.hex: .*B/s", pane.screen())
        check(first, "the programmer's line:\n" + pane.screen())
        pane.wait_text("no answer for 0:03", 5)
        check(first.group(0) in pane.screen(), "a finished file's speed moved:\n" + pane.screen())
        # In a small terminal the status line, the bars and the counter stay; blank lines go.
        pane.resize(60, 15)
        wait_for(lambda: "Cancel" in pane.lines()[14], 5, "the redraw at 60x15", pane.screen)
        screen = pane.screen()
        for text in ["Sending hello packet...", "this step", "whole upgrade", "no answer for 0:0", "10%"]:
            check(text in screen, "%r missing at 60x15:\n%s" % (text, screen))
        pane.wait_text("The handset has not answered for 0:0", 10, "the question at the limit")
        screen = pane.screen()
        check("[ Keep waiting ]" in screen and "[ Give up ]" in screen, "the question:\n" + screen)
        check("VESTREL-EXIT" not in screen, "ended without an answer:\n" + screen)
        pane.keys("Enter")  # Keep waiting, the default
        wait_for(lambda: "has not answered" not in pane.screen(), 5, "the question to close", pane.screen)
        asked_again = time.monotonic()
        pane.wait_text("asking at 0:1", 5)
        pane.wait_text("The handset has not answered for 0:1", 15, "the question one limit later")
        check(time.monotonic() - asked_again >= 3.5, "asked again too soon")
        pane.keys("g")
        check(pane.exit_status() == 10, "exit status after giving up on the silent handset")
        sim.finish(5)
    finally:
        pane.close()
        sim.close()


def case_small_terminal(work, images):
    pane = Pane(work, images, os.path.join(work, "no-device"), columns=80, lines=14)
    try:
        pane.wait_text("too small for this page", 15)
        pane.keys("Space")
        time.sleep(0.5)
        check("[x] I agree" not in pane.screen(), "ticked while the caution was cut off:\n" + pane.screen())
        pane.resize(80, 25)
        wait_for(lambda: "too small" not in pane.screen(), 5, "the notice to go", pane.screen)
        # The notice goes first and the page is drawn after it: wait for its last words.
        wait_for(lambda: "current configuration" in pane.screen(), 5, "the caution to be whole", pane.screen)
        pane.keys("Space")
        pane.wait_text("[x] I agree", 5)
        pane.keys("Escape")
        check(pane.exit_status() == 1, "exit status after Escape")
    finally:
        pane.close()


def case_no_consent(work, images):
    sim = sim_with_verdict(work, images)
    try:
        refusals = [
            ("no terminal", [], {}),
            ("a terminal curses does not know", ["--terminal"], {"TERM": "dumb"}),
        ]
        for what, extra, env in refusals:
            run = subprocess.run([ARGS.vestrel, "--device", sim.link, *extra], cwd=images, capture_output=True,
                                 text=True, stdin=subprocess.DEVNULL, timeout=30, env={**os.environ, **env})
            check(run.returncode == 3, "%s: exit status %d\n%s" % (what, run.returncode, run.stderr))
            check("nothing was flashed" in run.stderr and "--unattended" in run.stderr,
                  "%s: the refusal must say why and what to do:\n%s" % (what, run.stderr))
            check(run.stdout == "", "%s: %r" % (what, run.stdout))
        sim.proc.send_signal(signal.SIGTERM)
        sim.finish()
        with open(os.path.join(work, "verdict.json")) as f:
            check(json.load(f)["received_bytes"] == 0, "the handset was sent something")
    finally:
        sim.close()


def sim_with_verdict(work, images, *options):
    return Sim(work, images, "--verdict", os.path.join(work, "verdict.json"), *options)


def case_exit_codes(work, images):
    """Each outcome of an unattended run has its own exit status."""
    missing = os.path.join(work, "missing-flash")
    shutil.copytree(images, missing)
    os.remove(os.path.join(missing, "FLASH.bin"))
    rows = [
        # name, handset-sim options, vestrel options, what to do during the run, exit status
        ("success", [], [], None, 0),
        # Ctrl+C (SIGINT) while the handset withholds its answer to the partition table.
        ("interrupted", ["--scenario", "silent", "--at", "partition"], [], ("interrupt", 9), 130),
        ("usage error", [], ["--silence-limit", "soon"], None, 2),
        ("bad image set: no directory", [], ["--images", os.path.join(work, "nowhere")], None, 4),
        ("bad image set: a file missing", [], ["--images", missing], None, 4),
        ("no device", [], ["--device", os.path.join(work, "no-such-tty")], None, 5),
        ("refused by the handset", ["--scenario", "partition-status", "--status", "2"], [], None, 8),
        # The handset goes away in the middle of the (paced) programmer upload.
        ("connection lost", ["--rate", "20000"], [], ("unplug", 3), 9),
        ("handset silent", ["--scenario", "silent", "--at", "partition"], ["--silence-limit", "2"], None, 10),
    ]
    failures = []
    for name, sim_options, options, action, expected in rows:
        sim = Sim(work, images, *sim_options)
        try:
            proc = subprocess.Popen([ARGS.vestrel, "--device", sim.link, "--unattended", *options], cwd=images,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    stdin=subprocess.DEVNULL)
            if action is not None:
                what, after = action
                time.sleep(after)
                if what == "interrupt":
                    proc.send_signal(signal.SIGINT)
                else:
                    sim.proc.kill()
            out, _ = proc.communicate(timeout=120)
            if proc.returncode != expected:
                failures.append("%s: exit status %d, not %d\n%s" % (name, proc.returncode, expected,
                                                                   out[-1500:]))
        finally:
            sim.close()
    check(not failures, "\n\n".join(failures))


def case_json(work, images):
    sim = Sim(work, images)
    try:
        run = run_unattended(images, sim.link, "--json")
        events = [json.loads(line) for line in run.stdout.splitlines()]
        check(run.returncode == 0, "exit status %d:\n%s" % (run.returncode, run.stderr))
        check(events and all("event" in e for e in events), "objects without an event:\n" + run.stdout)
        last = events[-1]
        check({k: last.get(k) for k in ("event", "outcome", "exit_status")}
              == {"event": "outcome", "outcome": "success", "exit_status": 0} and os.path.isfile(last.get("log", "")),
              repr(last))
        # Event names are words; the bars and the percent label carry numbers.
        check(all(re.fullmatch(r"[a-z-]+", e["event"]) for e in events),
              "event names: %s" % sorted({e["event"] for e in events}))
        percents = [e for e in events if e.get("what") in ("percent", "phase bar", "overall bar")]
        check(percents and all(isinstance(e.get("percent"), int) and "text" not in e for e in percents),
              "percentages must be numbers: %r" % percents[:5])
        check(any(e["event"] == "percent" and e["percent"] == 100 for e in events), "no 100 %")
        check(any(e["event"] == "message" and "Upgrade completed" in e.get("text", "") for e in events),
              "no event for the final box:\n" + run.stdout)
        # The human text goes to the error stream.
        check("user: presses Finish" in run.stderr, run.stderr)
        check(sim.finish() == 0, "verdict:\n" + sim.output())
        check_json_progress(events)
        # The figures end where the run ended, in the last file.
        progress = [e for e in events if e["event"] == "progress"]
        check(progress[-1]["file"] == "FLASH.bin" and progress[-1]["file_acked"] > 0, repr(progress[-1]))
        check(isinstance(last.get("elapsed_seconds"), int) and last.get("phase") and "next_step" not in last,
              repr(last))
        kinds = [e["kind"] for e in events if e["event"] == "wait"]
        check({"after-programmer", "after-reboot", "before-flash"} <= set(kinds), "wait events: %r" % kinds)
    finally:
        sim.close()
    # A run the handset refuses: its outcome says where it stopped, why and what to do.
    sim = Sim(work, images, "--scenario", "partition-status", "--status", "2")
    try:
        run = run_unattended(images, sim.link, "--json")
        events = [json.loads(line) for line in run.stdout.splitlines()]
        check(run.returncode == 8, "exit status %d:\n%s" % (run.returncode, run.stderr))
        check_json_progress(events)
        last = events[-1]
        check(last.get("outcome") == "refused-by-handset" and last.get("phase") and last.get("message")
              and last.get("next_step") and isinstance(last.get("elapsed_seconds"), int)
              and os.path.isfile(last.get("log", "")), repr(last))
        progress = [e for e in events if e["event"] == "progress"]
        told = (last.get("acknowledged_bytes"), last.get("total_bytes"))
        check(told == (progress[-1]["acked"], progress[-1]["total"]), "%r after %r" % (last, progress[-1]))
        files = {e["file"] for e in progress}
        check("NPRG7200.hex" in files and "FLASH.bin" not in files, "files in progress events: %r" % files)
    finally:
        sim.close()


def check_json_progress(events):
    """Progress events carry every figure, only grow, and come a few times a second at most."""
    progress = [e for e in events if e["event"] == "progress"]
    check(progress, "no progress events")
    keys = ["time", "event", "file", "file_acked", "file_total", "acked", "total", "bytes_per_second",
            "file_seconds_left", "seconds_left", "silence_seconds", "unanswered_seconds"]
    for e in progress:
        check(list(e)[:len(keys)] == keys and set(e) - set(keys) <= {"wait", "wait_seconds_left"}, repr(e))
        check(all(e[k] is None or (isinstance(e[k], int) and e[k] >= 0) for k in keys[3:]), repr(e))
        check(("wait" in e) == ("wait_seconds_left" in e), repr(e))
    acked = [e["acked"] for e in progress]
    check(acked == sorted(acked) and acked[-1] > 0, "acknowledged bytes: %r" % acked)
    # At most four a second; the one after the end of the run may come sooner.
    gaps = [b["time"] - a["time"] for a, b in zip(progress[:-1], progress[1:-1])]
    check(all(g >= 0.24 for g in gaps), "progress events too close: %r" % [g for g in gaps if g < 0.24][:5])
    figures = [{k: v for k, v in e.items() if k != "time"} for e in progress]
    check(all(a != b for a, b in zip(figures, figures[1:])), "a progress event repeated the one before")


def case_trace(work, images):
    """The trace of a whole run names every frame, marks each open and close of the device, and
    with --trace-bytes holds every byte the handset received."""
    sim = sim_with_verdict(work, images)
    trace = os.path.join(work, "trace.txt")
    log = os.path.join(work, "log.txt")
    try:
        run = run_unattended(images, sim.link, "--trace", trace, "--trace-bytes", "--log", log)
        check(run.returncode == 0, "exit status %d:\n%s" % (run.returncode, run.stdout))
        check(sim.finish() == 0, "verdict:\n" + sim.output())
        with open(os.path.join(work, "verdict.json")) as f:
            received = json.load(f)["received_bytes"]
        sent = 0
        names = set()
        marks = []
        with open(trace) as f:
            lines = f.read().splitlines()
        for line in lines[1:]:
            mark = re.match(r"\d\d:\d\d:\d\d\.\d{3} = device (.+)$", line)
            if mark:
                marks.append(mark.group(1))
                continue
            m = re.match(r"\d\d:\d\d:\d\d\.\d{3} ([<>]) (.+?) \[(\d+) bytes\]((?: [0-9a-f]{2})+)$", line)
            check(m is not None, "not a frame line: " + line[:200])
            direction, name, count, hex_bytes = m.groups()
            check(int(count) == len(hex_bytes.split()), "byte count: " + line[:200])
            check(not re.search(r"unknown|stray|damaged|cut off|ends before", name), "undecoded frame: " + line[:200])
            fields = r" (?:address|offset|type|sequence|status|magic|length|override|mode|reason|code)\b|,| \d"
            names.add(direction + " " + re.split(fields, name)[0])
            if direction == ">":
                sent += int(count)
        check(marks == [sim.link + " opened", "closed"] * 3, "device marks: %r" % marks)
        check(sent == received, "the trace shows %d bytes sent, the handset received %d" % (sent, received))
        for name in ["> write", "> go", "> hello", "< hello answer", "> partition table", "> open",
                     "> stream-write", "< stream-write answer", "> close", "> reboot", "< kITL announcement",
                     "> kITL data", "< kITL ack"]:
            check(name in names, "%s missing from the trace: %s" % (name, sorted(names)))
        with open(log) as f:
            text = f.read()
        for name in ["NPRG7200.hex", "partition.mbn", "oemsbl.mbn", "amss.mbn", "appsboot.mbn", "FLASH.bin"]:
            with open(os.path.join(images, name), "rb") as f:
                data = f.read()
            entry = "image %s: %d bytes, SHA-256 %s" % (name, len(data), hashlib.sha256(data).hexdigest())
            check(entry in text, "%r missing from the log" % entry)
        for entry in ["vestrel 1.0.0.1", "device: " + sim.link, "status: Rebooting...",
                      "waiting for the handset to come back", "user presses Finish", "outcome: success (exit status 0)",
                      "command line: "]:
            check(entry in text, "%r missing from the log:\n%s" % (entry, text[-3000:]))
    finally:
        sim.close()


def case_stream_answers(work, images):
    """A programmer that leaves every tenth stream-write answer out: flashed by default, with the
    missing answers counted on screen, in JSON and in the log; refused with --strict."""
    # oemsbl.mbn: 20 full chunks, amss.mbn: 60 and a short one, appsboot.mbn: 7 and a short one;
    # chunks 9, 19, 29 ... of each go unanswered.
    summary = ("8 of 89 stream write packets were not answered (81 in order, 0 late; "
               "0 duplicate answers, 0 answers with an unknown offset)")
    log = os.path.join(work, "log.txt")
    sim = Sim(work, images, "--scenario", "stream-skip")
    try:
        run = run_unattended(images, sim.link, "--json", "--log", log)
        check(run.returncode == 0, "exit status %d:\n%s" % (run.returncode, run.stderr[-3000:]))
        check(sim.finish() == 0, "verdict:\n" + sim.output())
        events = [json.loads(line) for line in run.stdout.splitlines()]
        answers = [e for e in events if e["event"] == "stream-answers"]
        check(answers == [{"event": "stream-answers", "packets": 89, "answered": 81, "in_order": 81, "late": 0,
                           "unanswered": 8, "duplicates": 0, "unknown_offset": 0}], repr(answers))
        check(events[-1]["event"] == "outcome" and events[-2]["event"] == "stream-answers", repr(events[-2:]))
        check("vestrel: " + summary + "\n" in run.stderr, run.stderr[-2000:])
        with open(log) as f:
            text = f.read()
        for entry in [" oemsbl.mbn: no answer to the stream write packets at offsets 9216 (0x2400), 19456 (0x4C00)\n",
                      " amss.mbn: 6 of 61 stream write packets were not answered",
                      " " + summary + "\n", "outcome: success"]:
            check(entry in text, "%r missing from the log:\n%s" % (entry, text[-3000:]))
    finally:
        sim.close()
    sim = Sim(work, images, "--scenario", "stream-skip")
    try:
        run = run_unattended(images, sim.link, "--strict")
        check(run.returncode == 8, "exit status %d, not 8:\n%s" % (run.returncode, run.stdout[-3000:]))
        box = "Upgrade partition fail: only 18 of 20 stream write packets acknowledged."
        # The status line is progress (stdout); the failure's box and the end of the run go to stderr.
        check(box + " Download process stop." in run.stdout, run.stdout[-3000:])
        for line in ["message box \"Vestrel\" [X]: " + box,
                     "vestrel: 2 of 20 stream write packets were not answered",
                     "vestrel: outcome refused-by-handset (exit status 8)"]:
            check(line in run.stderr, "%r missing from:\n%s" % (line, run.stderr[-3000:]))
    finally:
        sim.close()


CASES = {
    "full-run": case_full_run,
    "partition-refused": case_partition_refused,
    "cancel-mid-run": case_cancel_mid_run,
    "signals": case_signals,
    "single-copy": case_single_copy,
    "unattended": case_unattended,
    "unattended-busy": case_unattended_busy,
    "safe-keys": case_safe_keys,
    "small-terminal": case_small_terminal,
    "silent-handset": case_silent_handset,
    "no-consent": case_no_consent,
    "exit-codes": case_exit_codes,
    "json": case_json,
    "trace": case_trace,
    "stream-answers": case_stream_answers,
}


def main(cases=None, prefix="vestrel-term-"):
    """Runs the case named on the command line, from `cases` (this file's own by default)."""
    global ARGS
    cases = CASES if cases is None else cases
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--vestrel", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--make-images", required=True)
    ARGS = parser.parse_args()
    if shutil.which("tmux") is None:
        print("tmux is not installed (scripts/install-deps.sh installs it)")
        return 77
    work = tempfile.mkdtemp(prefix=prefix)
    # Every run writes a log by default: into the test's own directory, never the real home.
    os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
    try:
        images = os.path.join(work, "images")
        subprocess.run([ARGS.make_images, "--out", images], check=True, capture_output=True)
        cases[ARGS.case](work, images)
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
