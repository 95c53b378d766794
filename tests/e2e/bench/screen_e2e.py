#!/usr/bin/env python3
"""The bench's screen in a tmux pane, against handset-sims on ptys.

`vestrel --bench` runs in a pane of its own tmux server (a real pseudo-terminal, and a screen
that can be read back): the consent is answered as a technician would, the rows are read as the
handsets plug in, flash, fail and plug in again, and the bench ends on its own after --count runs.

Usage: screen_e2e.py CASE --vestrel PATH --sim PATH --make-images PATH
"""

import os
import re
import signal
import subprocess
import sys
import threading
import time

import bench_e2e
from bench_e2e import Failure, Sim, check



def wait_for(condition, timeout, what, show):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.1)
    raise Failure("timed out waiting for %s; the screen:\n%s" % (what, show()))


class BenchPane:
    """vestrel --bench in a tmux pane; the terminal's modes are saved before and after it."""

    count = 0

    def __init__(self, work, options, columns=100, lines=24, env=""):
        BenchPane.count += 1
        self.work = work
        self.socket = "vestrel-bench-screen-%d-%d" % (os.getpid(), BenchPane.count)
        self.tmux = ["tmux", "-L", self.socket, "-f", "/dev/null"]
        self.before = os.path.join(work, "stty-before")
        self.after = os.path.join(work, "stty-after")
        command = ("stty -g > %s; LANG=C.UTF-8 XDG_STATE_HOME=%s %s %s --bench %s; echo BENCH-EXIT=$?; "
                   "stty -g > %s; sleep 600"
                   % (self.before, os.environ["XDG_STATE_HOME"], env, bench_e2e.ARGS.vestrel, " ".join(options), self.after))
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(columns), "-y", str(lines), "-c", work,
                                    command], check=True)
        # What the program writes to the terminal, as bytes: the bell is heard, not seen.
        self.raw = os.path.join(work, "pane-%d.raw" % BenchPane.count)
        subprocess.run(self.tmux + ["pipe-pane", "-o", "cat >> %s" % self.raw], check=True)
        # Every screen the pane shows, in order: a run on small images is over in seconds, and a
        # row's state may last less than one look of the test.
        self.history = []
        self.recording = True
        self.recorder = threading.Thread(target=self.record, daemon=True)
        self.recorder.start()

    def record(self):
        while self.recording:
            try:
                screen = self.screen()
            except subprocess.CalledProcessError:
                break
            if not self.history or self.history[-1] != screen:
                self.history.append(screen)
            time.sleep(0.05)

    def seen(self, port, predicate):
        """The first screen so far whose row for `port` satisfies `predicate`, or None."""
        for screen in list(self.history):
            if predicate(row_of(screen, port)):
                return screen
        return None

    def screen(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p"], check=True, capture_output=True,
                              text=True).stdout

    def row(self, port):
        return row_of(self.screen(), port)

    def keys(self, *keys):
        subprocess.run(self.tmux + ["send-keys", *keys], check=True)
        time.sleep(0.2)

    def wait(self, condition, timeout, what):
        wait_for(condition, timeout, what, self.screen)

    def exit_status(self, timeout):
        self.wait(lambda: "BENCH-EXIT=" in self.screen(), timeout, "the bench to end")
        return int(re.search(r"BENCH-EXIT=(\d+)", self.screen()).group(1))

    def bench_pid(self):
        shell = subprocess.run(self.tmux + ["display", "-p", "#{pane_pid}"], check=True, capture_output=True,
                               text=True).stdout.strip()
        out = subprocess.run(["pgrep", "-P", shell, "-f", bench_e2e.ARGS.vestrel], capture_output=True, text=True)
        pids = out.stdout.split()
        return int(pids[0]) if pids else None

    def bells(self):
        with open(self.raw, "rb") as f:
            return f.read().count(b"\a")

    def modes_kept(self):
        with open(self.before) as f, open(self.after) as g:
            before, after = f.read(), g.read()
        check(before == after, "terminal modes changed:\n%s\n%s" % (before, after))

    def close(self):
        self.recording = False
        self.recorder.join()
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)


def row_of(screen, port):
    """The bench's row for a port: the line that starts with its name."""
    for line in screen.split("\n"):
        if line.startswith(port + " "):
            return line
    return ""


def case_three_handsets(work, images):
    """Consent, three handsets at different moments (one refusing its partition table), a second
    handset on a finished port, and the bench's own end after four runs."""
    devices = os.path.join(work, "devices")
    os.mkdir(devices)
    sims = [Sim(work, devices, images, "a")]
    pane = None
    try:
        wait_for(lambda: os.path.islink(os.path.join(devices, "a")), 20, "the first handset's link", lambda: "")
        pane = BenchPane(work, ["--bench-devices", devices, "--count", "4", "--images", images])
        question = "Flash every handset plugged in now or from now on? [y/N]"
        pane.wait(lambda: question in pane.screen(), 20, "the consent")
        consent = pane.screen()
        # The wizard's caution as it stands, what is flashed from where, and the handset seen now.
        for words in ["Caution:", "tranined", "Images: " + images, "Takes: every device link in " + devices,
                      "Plugged in now:", "  a  " + os.path.join(devices, "a")]:
            check(words in consent, "%r not in the consent:\n%s" % (words, consent))
        pane.keys("y", "Enter")
        pane.wait(lambda: "vestrel bench" in pane.screen().split("\n")[0], 20, "the bench's header")
        check("0 done, 0 failed" in pane.screen().split("\n")[0], "the header's counts:\n" + pane.screen())

        sims.append(Sim(work, devices, images, "b"))
        time.sleep(2)
        sims.append(Sim(work, devices, images, "c", "--scenario", "partition-status-2"))
        pane.wait(lambda: pane.row("c") != "", 20, "c's row")

        # q asks, n keeps the bench going.
        pane.keys("q")
        pane.wait(lambda: re.search(r"(Stop \d+ running flash(es)?|End the bench)\? \[y/N\]", pane.screen()), 5,
                  "the question on q")
        pane.keys("n")
        pane.wait(lambda: "[y/N]" not in pane.screen(), 5, "the question to go on n")
        check("BENCH-EXIT" not in pane.screen(), "n ended the bench:\n" + pane.screen())

        # Each row's end, seen while its handset was still plugged in (a flashed sim leaves soon after).
        done = "done \u2014 unplug"
        pane.wait(lambda: all(pane.seen(p, lambda row: done in row) for p in "ab") and
                  pane.seen("c", lambda row: "failed: refused-by-handset" in row), 180,
                  "a and b flashed, c refused")
        failed = pane.seen("c", lambda row: "failed: refused-by-handset" in row)
        check("(exit 8)" in row_of(failed, "c"), "c's exit status:\n" + failed)
        # The next step after the refusal, whole on the lines under the row.
        check("next: " in failed and "download mode" in failed, "c's next step:\n" + failed)
        # On the way: the bytes acknowledged of all, with the percent.
        progress = re.compile(r"[\d.]+ (B|KiB|MiB) of [\d.]+ (B|KiB|MiB) \(\d+%\)")
        check(pane.seen("a", progress.search), "a's progress never shown:\n" + "\n".join(pane.history[:8]))
        pane.wait(lambda: "2 done, 1 failed, 0 running" in pane.screen().split("\n")[0], 30, "the counts")

        # The first handset unplugged: its port is ready again, and the next handset there is a new run.
        check(sims[0].finish() == 0, "a was not flashed byte for byte:\n" + sims[0].output())
        pane.wait(lambda: "ready: plug in a handset" in pane.row("a"), 30, "a's port ready again")
        before_second = len(pane.history)
        sims.append(Sim(work, devices, images, "a", "--verdict", os.path.join(work, "second-a.json")))
        status = pane.exit_status(150)
        second = [row_of(screen, "a") for screen in pane.history[before_second:]]
        check(any(row and "ready" not in row and "done" not in row for row in second),
              "no second run shown on a:\n" + "\n".join(second))
        screen = pane.screen()
        check(status == 8, "exit status %d, not the refused run's 8:\n%s" % (status, screen))
        # The bell: once when q asked, once as each of the four runs ended.
        check(pane.bells() >= 5, "%d bells, not at least 5" % pane.bells())
        # The terminal is back as it was: the summary on the shell's screen, the bench's screen gone.
        check("4 runs: 3 flashed, 1 failed (exit status 8)" in screen, "no summary:\n" + screen)
        check("vestrel: bench: port c" in screen, "no line for c:\n" + screen)
        check(done not in screen and "ready: plug in" not in screen, "the bench's screen is left:\n" + screen)
        pane.modes_kept()

        for sim in sims:
            sim.finish()
        check(sims[1].result()["result"] == "pass", "b: %r" % sims[1].result())
        check(sims[2].result()["result"] == "fail", "c: %r" % sims[2].result())
        with open(os.path.join(work, "second-a.json")) as f:
            check('"pass"' in f.read(), "the second handset on a was not flashed")
    finally:
        if pane:
            pane.close()
        for sim in sims:
            sim.close()


def case_no_consent(work, images):
    """Enter at the consent is a No, and a terminal without a screen stops the bench after a yes:
    either way the bench ends before it touches a handset."""
    devices = os.path.join(work, "devices")
    os.mkdir(devices)
    sim = Sim(work, devices, images, "a")
    pane = None
    try:
        wait_for(lambda: os.path.islink(os.path.join(devices, "a")), 20, "the handset's link", lambda: "")
        pane = BenchPane(work, ["--bench-devices", devices, "--images", images])
        pane.wait(lambda: "from now on? [y/N]" in pane.screen(), 20, "the consent")
        pane.keys("Enter")
        status = pane.exit_status(20)
        check(status == 1, "exit status %d after a No:\n%s" % (status, pane.screen()))
        check("nothing was flashed" in pane.screen(), "no word of it:\n" + pane.screen())
        check(not any("vestrel bench" in screen for screen in pane.history), "the bench's screen came up")
        check(sim.proc.poll() is None and not os.path.exists(sim.verdict), "the handset was touched")
        pane.close()

        # A terminal that cannot place the cursor: agreed to, but no screen; the bench says why and
        # how to go on without one, and touches nothing.
        pane = BenchPane(work, ["--bench-devices", devices, "--images", images], env="TERM=dumb")
        pane.wait(lambda: "from now on? [y/N]" in pane.screen(), 20, "the consent")
        pane.keys("y", "Enter")
        status = pane.exit_status(20)
        screen = pane.screen()
        check(status == 11, "exit status %d without a screen, not 11:\n%s" % (status, screen))
        check("cannot place the cursor" in screen and "--json --yes" in screen, "no reason given:\n" + screen)
        check(sim.proc.poll() is None and not os.path.exists(sim.verdict), "the handset was touched")
        pane.modes_kept()
    finally:
        if pane:
            pane.close()
        sim.close()


def case_signals(work, images):
    """Ctrl-C asks first and stops on the second; SIGHUP stops at once; the terminal comes back
    as it was both times."""
    devices = os.path.join(work, "devices")
    os.mkdir(devices)
    # A handset that stops answering at the partition table: its run goes on until stopped.
    sim = Sim(work, devices, images, "a", "--scenario", "silent", "--at", "partition")
    pane = None
    try:
        pane = BenchPane(work, ["--bench-devices", devices, "--images", images, "--quiet"])
        pane.wait(lambda: "from now on? [y/N]" in pane.screen(), 20, "the consent")
        pane.keys("y", "Enter")
        pane.wait(lambda: "1 running" in pane.screen().split("\n")[0], 30, "the run")
        pane.keys("C-c")
        pane.wait(lambda: "Stop 1 running flash? [y/N]" in pane.screen(), 5, "the question on Ctrl-C")
        pane.keys("n")
        pane.wait(lambda: "[y/N]" not in pane.screen(), 5, "the question to go on n")
        # The silence shows on the row while the handset does not answer.
        pane.wait(lambda: "no answer for" in pane.row("a"), 30, "the silence on a's row")
        check("1 running" in pane.screen().split("\n")[0], "n stopped the run:\n" + pane.screen())
        pane.keys("C-c")
        pane.wait(lambda: "Stop 1 running flash? [y/N]" in pane.screen(), 5, "the question on Ctrl-C again")
        pane.keys("C-c")
        status = pane.exit_status(30)
        check(status == 130, "exit status %d after two Ctrl-C:\n%s" % (status, pane.screen()))
        check("vestrel: bench: port a" in pane.screen(), "no summary:\n" + pane.screen())
        pane.modes_kept()
        check(pane.bells() == 0, "--quiet, yet %d bells" % pane.bells())
        pane.close()
        pane = None
        sim.close()

        sim = Sim(work, devices, images, "a", "--scenario", "silent", "--at", "partition")
        pane = BenchPane(work, ["--bench-devices", devices, "--images", images, "--quiet"])
        pane.wait(lambda: "from now on? [y/N]" in pane.screen(), 20, "the consent")
        pane.keys("y", "Enter")
        pane.wait(lambda: "1 running" in pane.screen().split("\n")[0], 30, "the run")
        os.kill(pane.bench_pid(), signal.SIGHUP)
        pane.exit_status(30)
        check("vestrel: bench: port a" in pane.screen(), "no summary:\n" + pane.screen())
        check("running" not in pane.screen(), "the bench's screen is left:\n" + pane.screen())
        pane.modes_kept()
    finally:
        if pane:
            pane.close()
        sim.close()


CASES = {
    "three-handsets": case_three_handsets,
    "no-consent": case_no_consent,
    "signals": case_signals,
}


def main():
    return bench_e2e.main(CASES, "vestrel-bench-screen-", needs="tmux")


if __name__ == "__main__":
    sys.exit(main())
