#!/usr/bin/env python3
"""vestrel as one copy per device, against handset-sim, without a terminal.

Cases:
  two-devices   two copies flash two simulated handsets on two ttys at the same time
  same-device   a second copy for a tty that a running copy holds says who holds it, exits 6
  double-term   two SIGTERMs end a run at once, and the tty is left without an exclusive mark
                or a lock, even though the handset had stopped reading

Usage: device_e2e.py CASE --vestrel PATH --sim PATH --make-images PATH
"""

import argparse
import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import termios

ARGS = None
TIOCGEXCL = getattr(termios, "TIOCGEXCL", 0x80045440)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


class Sim:
    """handset-sim on a pty, published as a link in its own directory."""

    def __init__(self, where, images, *extra):
        os.makedirs(where, exist_ok=True)
        self.link = os.path.join(where, "handset")
        self.out_path = os.path.join(where, "sim.out")
        self.summary = os.path.join(where, "summary.txt")
        self.out = open(self.out_path, "w")
        self.proc = subprocess.Popen(
            [ARGS.sim, "--link", self.link, "--images", images, "--summary", self.summary,
             "--return-ms", "500", *extra], stdout=self.out, stderr=subprocess.STDOUT)
        wait_for(lambda: "ready " in read(self.out_path), 20, "handset-sim to be ready")

    def verdict(self, timeout=60):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGTERM)
            status = self.proc.wait(20)
        summary = read(self.summary) if os.path.exists(self.summary) else ""
        return status, summary

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.kill()
            self.proc.wait()
        self.out.close()


class Wizard:
    """vestrel --unattended for one device, its output in files."""

    def __init__(self, where, images, device):
        self.out_path = os.path.join(where, "vestrel.out")
        self.err_path = os.path.join(where, "vestrel.err")
        self.out = open(self.out_path, "w")
        self.err = open(self.err_path, "w")
        self.proc = subprocess.Popen([ARGS.vestrel, "--unattended", "--device", device], cwd=images,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)

    def output(self):
        return read(self.out_path) + read(self.err_path)

    def wait_line(self, text, seconds):
        wait_for(lambda: text in read(self.out_path), seconds, repr(text) + " from vestrel")

    def finish(self, timeout=240):
        try:
            return self.proc.wait(timeout)
        finally:
            self.out.close()
            self.err.close()


def case_two_devices(work, images):
    sims = [Sim(os.path.join(work, "a"), images), Sim(os.path.join(work, "b"), images)]
    try:
        wizards = [Wizard(os.path.join(work, n), images, s.link) for n, s in zip("ab", sims)]
        statuses = [w.finish() for w in wizards]
        for name, wizard, status in zip("ab", wizards, statuses):
            check(status == 0, "copy %s: exit status %d\n%s" % (name, status, wizard.output()))
        for name, sim in zip("ab", sims):
            status, summary = sim.verdict()
            check(status == 0 and "flashed byte for byte" in summary,
                  "handset %s: %d\n%s" % (name, status, summary))
    finally:
        for sim in sims:
            sim.close()


def case_same_device(work, images):
    sim = Sim(os.path.join(work, "a"), images)
    try:
        first = Wizard(os.path.join(work, "a"), images, sim.link)
        first.wait_line("page \"Download Image\"", 60)
        os.makedirs(os.path.join(work, "second"))
        started = time.monotonic()
        second = subprocess.run([ARGS.vestrel, "--unattended", "--device", sim.link], cwd=images,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        check(second.returncode == 6, "second copy: exit status %d\n%s%s"
              % (second.returncode, second.stdout, second.stderr))
        check("PID %d" % first.proc.pid in second.stderr,
              "the second copy must name the first:\n" + second.stderr)
        check(time.monotonic() - started < 10, "the second copy took too long")
        # The first copy was not disturbed.
        status = first.finish()
        check(status == 0, "first copy: exit status %d\n%s" % (status, first.output()))
        status, summary = sim.verdict()
        check(status == 0 and "flashed byte for byte" in summary, summary)
    finally:
        sim.close()


def case_double_term(work, images):
    sim = Sim(os.path.join(work, "a"), images)
    try:
        wizard = Wizard(os.path.join(work, "a"), images, sim.link)
        wizard.wait_line("page \"Download Image\"", 60)
        slave = os.path.realpath(sim.link)
        # The handset stops reading, and stops tidying up after the host (it lifts a stale
        # exclusive mark by itself while it runs).
        sim.proc.send_signal(signal.SIGSTOP)
        time.sleep(0.3)
        wizard.proc.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        wizard.proc.send_signal(signal.SIGTERM)
        try:
            status = wizard.finish(20)
        except subprocess.TimeoutExpired:
            raise Failure("vestrel did not end within 20 s of the second SIGTERM")
        check(status != 0, "exit status 0 after two SIGTERMs")
        fd = os.open(slave, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            flag = fcntl.ioctl(fd, TIOCGEXCL, struct.pack("i", 0))
            check(struct.unpack("i", flag)[0] == 0, "the tty is still marked exclusive")
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)  # raises when a lock was left
        finally:
            os.close(fd)
    finally:
        sim.close()


CASES = {
    "two-devices": case_two_devices,
    "same-device": case_same_device,
    "double-term": case_double_term,
}


def main(cases=None, prefix="vestrel-device-"):
    """Runs the case named on the command line, from `cases` (this file's own by default)."""
    global ARGS
    cases = CASES if cases is None else cases
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--vestrel", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--make-images", required=True)
    ARGS = parser.parse_args()
    work = tempfile.mkdtemp(prefix=prefix)
    # Every run writes a log by default: into the test's own directory, never the real home.
    os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
    try:
        images = os.path.join(work, "images")
        subprocess.run([ARGS.make_images, "--out", images], check=True, stdout=subprocess.DEVNULL)
        cases[ARGS.case](work, images)
    except Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
