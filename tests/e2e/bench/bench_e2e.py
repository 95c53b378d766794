#!/usr/bin/env python3
"""End-to-end runs of `vestrel --bench` against handset-sims on ptys.

Each sim publishes its pty as a link in one directory, which the bench watches with
--bench-devices; the bench starts a child run per link and tags every event with the link's name.

Usage: bench_e2e.py CASE --vestrel PATH --sim PATH --make-images PATH
"""

import argparse
import json
import os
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


def wait_for(condition, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.1)
    raise Failure("timed out waiting for %s" % what)


class Sim:
    """handset-sim on a pty, its link DIR/NAME, its verdict in the work directory."""

    def __init__(self, work, devices, images, name, *options):
        self.name = name
        self.link = os.path.join(devices, name)
        self.verdict = os.path.join(work, "verdict-%s.json" % name)
        self.out_path = os.path.join(work, "sim-%s.out" % name)
        self.out = open(self.out_path, "w")
        self.proc = subprocess.Popen(
            [ARGS.sim, "--link", self.link, "--images", images, "--verdict", self.verdict,
             "--return-ms", "500", *options],
            stdout=self.out, stderr=subprocess.STDOUT)

    def output(self):
        with open(self.out_path) as f:
            return f.read()

    def finish(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGTERM)
            return self.proc.wait(20)

    def result_or_none(self):
        return self.result() if os.path.exists(self.verdict) else None

    def result(self):
        with open(self.verdict) as f:
            return json.load(f)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def case_three_handsets(work, images):
    """Three handsets plugged in at 0, 2 and 4 s, one of which refuses the partition table."""
    devices = os.path.join(work, "devices")
    os.mkdir(devices)
    # Not a device: the bench must leave these alone.
    with open(os.path.join(devices, "notes.txt"), "w") as f:
        f.write("not a handset\n")
    os.symlink("/nonexistent", os.path.join(devices, "dangling"))
    bench = subprocess.Popen(
        [ARGS.vestrel, "--bench", "--bench-devices", devices, "--yes", "--json", "--count", "3",
         "--images", images],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    sims = []
    try:
        for name, options in (("a", []), ("b", ["--scenario", "partition-status", "--status", "2"]), ("c", [])):
            sims.append(Sim(work, devices, images, name, *options))
            time.sleep(2)
        try:
            out, err = bench.communicate(timeout=180)
        except subprocess.TimeoutExpired:
            bench.kill()
            out, err = bench.communicate()
            raise Failure("the bench did not end:\n%s\n%s" % (out[-3000:], err[-3000:]))
        show = "\nstdout:\n%s\nstderr:\n%s" % (out[-4000:], err)
        check(bench.returncode == 8, "exit status %d, not the refused run's 8%s" % (bench.returncode, show))
        events = [json.loads(line) for line in out.splitlines()]
        check(events[0]["event"] == "bench-start" and events[-1]["event"] == "bench-end", show)
        end = events[-1]
        check((end["runs"], end["done"], end["failed"], end["exit_status"]) == (3, 2, 1, 8), "bench-end: %r" % end)
        ports = {"a", "b", "c"}
        for e in events[1:-1]:
            check(e.get("port") in ports, "an event without its port: %r" % e)
        # The children's own events carry their port, serial and device first.
        child = [e for e in events if e["event"] == "outcome"]
        check(len(child) == 3, "outcome events: %r" % child)
        for e in child:
            check(list(e)[:3] == ["port", "serial", "device"], "child event keys: %r" % list(e))
            check(e["device"] == os.path.join(devices, e["port"]), "device of %r" % e)
        ended = {e["port"]: e for e in events if e["event"] == "run-ended"}
        check(sorted(ended) == ["a", "b", "c"], "run-ended: %r" % ended)
        check(ended["b"]["exit_status"] == 8 and ended["b"]["outcome"] == "refused-by-handset", "b: %r" % ended["b"])
        for p in "ac":
            check(ended[p]["exit_status"] == 0 and ended[p]["outcome"] == "success", "%s: %r" % (p, ended[p]))
        started = [e for e in events if e["event"] == "run-started"]
        check(sorted(e["port"] for e in started) == ["a", "b", "c"], "run-started: %r" % started)
        check(not any(e.get("port") in ("notes.txt", "dangling") for e in events), "a non-device entry was taken")
        # The summary: a line per run, then the count.
        check("vestrel: bench: 3 runs: 2 flashed, 1 failed (exit status 8); bench log: " in err, show)
        for p in "abc":
            check("vestrel: bench: port %s: " % p in err, show)
        # The bench log names the three run logs, each of which exists.
        with open(end["log"]) as f:
            log = f.read()
        for e in started:
            check(os.path.isfile(e["log"]), "no run log %s" % e["log"])
            check(e["log"] in log, "the bench log does not name %s:\n%s" % (e["log"], log))
        for sim in sims:
            sim.finish()
        for name, sim in zip("abc", sims):
            verdict = sim.result()
            if name == "b":
                check(verdict["result"] == "fail", "b's verdict: %r" % verdict)
            else:
                check(verdict["result"] == "pass", "%s not flashed byte for byte: %r" % (name, verdict))
    finally:
        if bench.poll() is None:
            bench.kill()
            bench.wait()
        for sim in sims:
            sim.close()


def start_bench(devices, images, *options):
    return subprocess.Popen(
        [ARGS.vestrel, "--bench", "--bench-devices", devices, "--yes", "--json", "--images", images, *options],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def read_events(bench, want, timeout):
    """Events from the bench's stdout until one satisfies `want`; all read so far."""
    events = []
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        line = bench.stdout.readline()
        if not line:
            break
        events.append(json.loads(line))
        if want(events[-1]):
            return events
    raise Failure("no such event; read:\n%s" % "\n".join(json.dumps(e) for e in events[-20:]))


def case_next_handset(work, images):
    """A handset flashed, unplugged, and the next one on the same port: a second run there."""
    devices = os.path.join(work, "devices")
    os.mkdir(devices)
    bench = start_bench(devices, images, "--count", "2")
    sims = []
    try:
        sims.append(Sim(work, devices, images, "a"))
        events = read_events(bench, lambda e: e["event"] == "run-ended", 120)
        check(events[-1]["exit_status"] == 0, "first run: %r" % events[-1])
        sims[0].finish()
        # The sim is gone with its link: the port empties, then the next handset is a new run.
        events += read_events(bench, lambda e: e["event"] == "handset-gone", 30)
        sims.append(Sim(work, devices, images, "a", "--verdict", os.path.join(work, "second.json")))
        out, err = bench.communicate(timeout=120)
        events += [json.loads(line) for line in out.splitlines()]
        started = [e for e in events if e["event"] == "run-started"]
        check([e["run"] for e in started] == [1, 2], "run-started: %r" % started)
        check(bench.returncode == 0, "exit status %d\n%s" % (bench.returncode, err))
        check(events[-1]["event"] == "bench-end" and events[-1]["done"] == 2, "end: %r" % events[-1])
        sims[1].finish()
        with open(os.path.join(work, "second.json")) as f:
            check(json.load(f)["result"] == "pass", "the second handset was not flashed")
    finally:
        if bench.poll() is None:
            bench.kill()
            bench.communicate()
        for sim in sims:
            sim.close()


def case_held(work, images):
    """A handset another program has open is left alone, said so with the holder, and run once free."""
    devices = os.path.join(work, "devices")
    os.mkdir(devices)
    sim = Sim(work, devices, images, "a")
    bench = None
    try:
        wait_for(lambda: "ready " in sim.output(), 20, "handset-sim to be ready")
        holder = subprocess.Popen(["python3", "-c", "import os,sys,time; fd=os.open(sys.argv[1], os.O_RDWR|os.O_NOCTTY); "
                                   "print('open', flush=True); time.sleep(600)", sim.link],
                                  stdout=subprocess.PIPE, text=True)
        check(holder.stdout.readline().strip() == "open", "the holder did not open the handset")
        bench = start_bench(devices, images, "--count", "1")
        events = read_events(bench, lambda e: e["event"] == "handset-ignored", 30)
        check("PID %d" % holder.pid in events[-1]["reason"], "the holder is not named: %r" % events[-1])
        time.sleep(1)
        check(sim.result_or_none() is None and sim.proc.poll() is None, "the held handset was touched")
        holder.kill()
        holder.wait()
        out, err = bench.communicate(timeout=120)
        events += [json.loads(line) for line in out.splitlines()]
        check(bench.returncode == 0, "exit status %d\n%s" % (bench.returncode, err))
        check([e["event"] for e in events].count("run-started") == 1, "runs: %r" % events)
        sim.finish()
        check(sim.result()["result"] == "pass", "not flashed once free")
    finally:
        if bench is not None and bench.poll() is None:
            bench.kill()
            bench.communicate()
        sim.close()


def case_stop(work, images):
    """Ctrl-C stops the bench: the running run is interrupted as by its own Ctrl-C, and waited for."""
    devices = os.path.join(work, "devices")
    os.mkdir(devices)
    bench = start_bench(devices, images)
    sim = Sim(work, devices, images, "a", "--scenario", "silent", "--at", "partition")
    try:
        events = read_events(bench, lambda e: e["event"] == "run-started", 60)
        pid = events[-1]["pid"]
        time.sleep(1.5)
        bench.send_signal(signal.SIGINT)
        out, err = bench.communicate(timeout=60)
        events += [json.loads(line) for line in out.splitlines()]
        ended = [e for e in events if e["event"] == "run-ended"]
        check(len(ended) == 1 and ended[0]["exit_status"] == 130, "run-ended: %r\n%s" % (ended, err))
        check(bench.returncode == 130, "exit status %d, not the interrupted run's 130\n%s" % (bench.returncode, err))
        check(events[-1]["event"] == "bench-end" and events[-1]["failed"] == 1, "end: %r" % events[-1])
        check(not os.path.exists("/proc/%d" % pid), "the run's process is still there")
        # A bench stopped before any run: cancelled.
        bench = start_bench(os.path.join(work, "no-devices"), images)
        time.sleep(1)
        bench.send_signal(signal.SIGTERM)
        out, err = bench.communicate(timeout=30)
        check(bench.returncode == 1, "a bench stopped before any run: exit status %d\n%s" % (bench.returncode, err))
        check("0 runs" in err, err)
    finally:
        if bench.poll() is None:
            bench.kill()
            bench.communicate()
        sim.close()


def case_refusals(work, images):
    """Command lines the bench refuses, each with its exit status and the reason in its message."""
    devices = os.path.join(work, "devices")
    os.mkdir(devices)
    bad_images = os.path.join(work, "empty")
    os.mkdir(bad_images)
    cases = [
        # (arguments, exit status, words the message must hold)
        (["--usb-id", "05c6:1234"], 2, "--usb-id is for the bench"),
        (["--count", "2"], 2, "--count is for the bench"),
        (["--bench-devices", devices], 2, "--bench-devices is for the bench"),
        (["--bench", "--usb-id", "05c6"], 2, "four hex digits"),
        (["--bench", "--usb-id", "05c6:12345"], 2, "four hex digits"),
        (["--bench", "--count", "0", "--bench-devices", devices], 2, "1 or more"),
        (["--bench", "--device", "/dev/null", "--bench-devices", devices], 2, "--device cannot be used with --bench"),
        (["--bench", "--log", "x.log", "--bench-devices", devices], 2, "--log cannot be used with --bench"),
        (["--bench", "--unattended", "--bench-devices", devices], 2, "--unattended cannot be used"),
        (["--bench", "--flash-image-only", "--bench-devices", devices], 2, "--flash-image-only cannot"),
        (["--bench", "--usb-id", "05c6:1234", "--bench-devices", devices], 2, "exclude each other"),
        (["--bench", "--bench-devices", devices, "--yes", "--images", bad_images], 4, bad_images),
        (["--bench", "--bench-devices", devices, "--json", "--images", images], 3, "nothing was flashed"),
        (["--bench", "--bench-devices", devices, "--images", images], 3, "not a terminal"),
    ]
    # Without --usb-id the installed udev rule names the handsets; the shipped one names none.
    if not any(os.path.exists(d + "/60-vestrel-handset.rules") and "ATTRS{idVendor}==\"VVVV\"" not in open(
            d + "/60-vestrel-handset.rules").read() for d in ("/etc/udev/rules.d", "/usr/lib/udev/rules.d",
                                                            "/lib/udev/rules.d")):
        cases.append((["--bench", "--yes", "--images", images], 2,
                      "name the handsets' USB ids with --usb-id VID:PID (vestrel --identify prints them"))
    for args, status, words in cases:
        run = subprocess.run([ARGS.vestrel, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=30)
        check(run.returncode == status and words in run.stderr,
              "%r: exit status %d (not %d), stderr:\n%s" % (args, run.returncode, status, run.stderr))


CASES = {
    "three-handsets": case_three_handsets,
    "next-handset": case_next_handset,
    "stop": case_stop,
    "held": case_held,
    "refusals": case_refusals,
}


def main(cases=None, prefix="vestrel-bench-", needs=None):
    """Runs one case of `cases` (this file's by default) in a directory of its own; `needs` names
    a program the cases cannot do without (the case is skipped, 77, when it is missing)."""
    global ARGS
    cases = cases or CASES
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--vestrel", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--make-images", required=True)
    ARGS = parser.parse_args()
    if needs is not None and shutil.which(needs) is None:
        print("%s is not installed (scripts/install-deps.sh installs it)" % needs)
        return 77
    work = tempfile.mkdtemp(prefix=prefix)
    # Every run writes its log into the test's own directory, never the real home.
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
