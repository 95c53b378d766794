#!/usr/bin/env python3
"""The command line and the end of a run, whichever face shows the wizard.

The same failures driven through the terminal wizard (a tmux pane) and the unattended run give
the same exit status and the same outcome line on stderr; the command line's refusals; where an
unattended run writes what; the log written by default; NO_COLOR; Ctrl+C during a flash.

Usage: faces_e2e.py CASE --vestrel PATH --sim PATH --make-images PATH
"""

import fcntl
import os
import re
import shutil
import subprocess
import sys
import time

import terminal_e2e as t
from terminal_e2e import Failure, Pane, Sim, check, wait_for


def joined_screen(pane):
    """The pane with wrapped lines joined, so a long line reads whole."""
    return subprocess.run(pane.tmux + ["capture-pane", "-p", "-J"], check=True, capture_output=True,
                          text=True).stdout


def outcome_line(name, status):
    return "vestrel: outcome %s (exit status %d); log: " % (name, status)


def terminal_failure(work, images, device, hold=None):
    """Tick, Next, close every box that comes, then leave with Esc: the exit status and screen."""
    pane = Pane(work, images, device)
    try:
        pane.wait_text("I agree with the statement above", 15)
        pane.keys("Space", "Enter")
        pane.wait_text("[  OK  ]", 90, "the failure's box")
        t.close_boxes(pane, 4)
        pane.keys("Escape")
        status = pane.exit_status(30)
        return status, joined_screen(pane)
    finally:
        pane.close()


def case_same_exit_status(work, images):
    """Each failure ends with one exit status and one outcome line, whichever face ran it."""
    missing = os.path.join(work, "missing-flash")
    shutil.copytree(images, missing)
    os.remove(os.path.join(missing, "FLASH.bin"))
    rows = [
        # name, handset-sim options (None: no handset), device, image directory, hold the device,
        # outcome, exit status
        ("no device", None, os.path.join(work, "no-such-tty"), images, False, "no-device", 5),
        ("not a serial port", None, "/dev/null", images, False, "no-device", 5),
        ("device busy", [], None, images, True, "device-busy", 6),
        ("bad image set", [], None, missing, False, "bad-image-set", 4),
        ("refused by the handset", ["--scenario", "partition-status", "--status", "2"], None, images, False,
         "refused-by-handset", 8),
    ]
    failures = []
    for name, sim_options, device, cwd, hold, outcome, expected in rows:
        statuses = {}
        for face in ("terminal", "unattended"):
            sim = Sim(work, images, *sim_options) if sim_options is not None else None
            holder = None
            try:
                path = device or sim.link
                if hold:
                    holder = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                    fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                if face == "terminal":
                    status, said = terminal_failure(work, cwd, path)
                else:
                    run = subprocess.run([t.ARGS.vestrel, "--device", path, "--unattended"], cwd=cwd,
                                         capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=180)
                    status, said = run.returncode, run.stderr
                    if outcome_line(outcome, expected) in run.stdout:
                        failures.append("%s, unattended: the outcome line is on stdout" % name)
                statuses[face] = status
                if outcome_line(outcome, expected) not in said:
                    failures.append("%s, %s: no line %r in:\n%s" % (name, face, outcome_line(outcome, expected),
                                                                    said[-1500:]))
            finally:
                if holder is not None:
                    os.close(holder)
                if sim is not None:
                    sim.close()
        if set(statuses.values()) != {expected}:
            failures.append("%s: exit statuses %s, expected %d from both" % (name, statuses, expected))
    check(not failures, "\n\n".join(failures))


def vestrel(*args, cwd=None, env=None, timeout=60):
    return subprocess.run([t.ARGS.vestrel, *args], cwd=cwd, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=timeout, env={**os.environ, **(env or {})})


def case_command_line(work, images):
    """Refusals name what is wrong and end with exit status 2, before anything is opened."""
    rows = [
        (["--", "--images", images], "vestrel takes no arguments, found \"--images\""),
        (["--unattended", "extra"], "unexpected argument \"extra\""),
        (["--unattended", "--terminal"], "--unattended and --terminal exclude each other"),
        (["--terminal", "--yes"], "--yes and --terminal exclude each other"),
        (["--identify", "--unattended"], "--identify only lists and watches"),
        (["--device", "/dev/null", "--identify"], "cannot be combined with --device"),
        (["--json"], "--json is for unattended runs"),
        (["--unattended", "--bogus"], "unknown option --bogus"),
        (["--log"], "--log needs a value"),
        (["--flash-image-only", "--skip-programmer"], "--flash-image-only and --skip-programmer exclude each other"),
    ]
    failures = []
    for args, message in rows:
        run = vestrel(*args, cwd=images)
        if run.returncode != 2 or message not in run.stderr or run.stdout != "":
            failures.append("%s: exit status %d, stdout %r, stderr:\n%s" % (args, run.returncode, run.stdout,
                                                                           run.stderr))
    # "--" alone ends the options and changes nothing: here, no terminal and no consent.
    run = vestrel("--", cwd=images)
    if run.returncode != 3:
        failures.append("--: exit status %d\n%s" % (run.returncode, run.stderr))
    check(not failures, "\n\n".join(failures))


def case_streams(work, images):
    """Unattended: progress on stdout, the failure and the outcome on stderr; --json alone on stdout."""
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    run = vestrel("--unattended", "--device", os.path.join(work, "none"), cwd=empty)
    check(run.returncode == 4, "exit status %d\n%s%s" % (run.returncode, run.stdout, run.stderr))
    for text in ["[X]: The image files in", "FLASH.bin: missing or cannot be opened",
                 outcome_line("bad-image-set", 4)]:
        check(text in run.stderr, "%r not on stderr:\n%s" % (text, run.stderr))
        check(text not in run.stdout, "%r on stdout:\n%s" % (text, run.stdout))
    for text in ["page \"Korvane\"", "user: presses Next >", "wizard cancelled"]:
        check(text in run.stdout, "%r not on stdout:\n%s" % (text, run.stdout))
    run = vestrel("--unattended", "--json", "--device", os.path.join(work, "none"), cwd=empty)
    lines = run.stdout.splitlines()
    check(lines and all(line.startswith("{") for line in lines), "stdout must hold only JSON:\n" + run.stdout)
    check('"outcome":"bad-image-set"' in lines[-1], lines[-1])
    check(outcome_line("bad-image-set", 4) in run.stderr, run.stderr)


def case_default_log(work, images):
    """Without --log each run writes a log of its own, named by its start and device, and a link
    leads to the newest; a default log that cannot be written is said once and the run goes on,
    an explicit one stops it."""
    state = os.path.join(work, "state")
    logs = os.path.join(state, "vestrel")
    device = os.path.join(work, "none")
    named = []
    for _ in range(6):
        run = vestrel("--unattended", "--device", device, cwd=images, env={"XDG_STATE_HOME": state})
        check(run.returncode == 5, "exit status %d\n%s" % (run.returncode, run.stderr))
        found = re.search(re.escape(outcome_line("no-device", 5) + logs + "/") + r"(\S+)\n", run.stderr)
        check(found, run.stderr)
        named.append(found.group(1))
    # Six runs within a second or two of each other: six files, none shared.
    check(len(set(named)) == 6, named)
    for name in named:
        check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d_none(-\d+)?\.log", name), name)
        with open(os.path.join(logs, name)) as f:
            text = f.read()
        check("device: " + device in text and "outcome: no-device" in text, text[-2000:])
    check(sorted(os.listdir(logs)) == sorted(named + ["vestrel.log"]), os.listdir(logs))
    check(os.readlink(os.path.join(logs, "vestrel.log")) == named[-1], os.readlink(os.path.join(logs, "vestrel.log")))
    # The home shown as ~ when the log is under it.
    run = vestrel("--unattended", "--device", device, cwd=images,
                  env={"XDG_STATE_HOME": "", "HOME": work})
    check(re.search(re.escape(outcome_line("no-device", 5) + "~/.local/state/vestrel/") + r"\S+_none\.log\n",
                    run.stderr), run.stderr)

    blocked = os.path.join(work, "blocked")
    with open(blocked, "w") as f:
        f.write("a file where the state directory should be")
    run = vestrel("--unattended", "--device", device, cwd=images, env={"XDG_STATE_HOME": blocked})
    check(run.returncode == 5, "a default log that cannot be written must not stop the run: %d\n%s"
          % (run.returncode, run.stderr))
    check(run.stderr.count("writes no log") == 1 and "no log\n" in run.stderr, run.stderr)
    run = vestrel("--unattended", "--device", device, "--log", os.path.join(blocked, "x.log"), cwd=images,
                  env={"XDG_STATE_HOME": state})
    check(run.returncode == 2 and "cannot be written" in run.stderr, "explicit --log: %d\n%s"
          % (run.returncode, run.stderr))


def case_no_color(work, images):
    """The caution is red, unless NO_COLOR asks for no colour at all."""
    for env, coloured in [("LANG=C.UTF-8", True), ("LANG=C.UTF-8 NO_COLOR=1", False)]:
        pane = Pane(work, images, os.path.join(work, "none"), env=env)
        try:
            pane.wait_text("I agree with the statement above", 15)
            screen = subprocess.run(pane.tmux + ["capture-pane", "-p", "-e"], check=True, capture_output=True,
                                    text=True).stdout
            colours = re.findall(r"\x1b\[[0-9;]*3[0-7][;m]", screen)
            check(bool(colours) == coloured, "%s: colour codes %r" % (env, colours[:5]))
            pane.keys("Escape")
            check(pane.exit_status() == 1, "exit status after Escape")
        finally:
            pane.close()


def case_ctrl_c(work, images):
    """Ctrl+C during a flash asks first; a second Ctrl+C stops, as interrupted."""
    sim = Sim(work, images, "--scenario", "silent", "--at", "partition")
    pane = Pane(work, images, sim.link)
    try:
        t.welcome_to_download(pane)
        pane.wait_text("10%", 60, "the programmer upload")
        pane.keys("C-c")
        pane.wait_text("Stop the upgrade?", 5)
        check("VESTREL-EXIT" not in pane.screen(), "Ctrl+C ended a flash without asking")
        pane.keys("C-c")
        check(pane.exit_status(30) == 130, "exit status after Ctrl+C twice")
        check(outcome_line("interrupted", 130) in joined_screen(pane), joined_screen(pane))
    finally:
        pane.close()
        sim.close()


def case_two_handsets_log(work, images):
    """Two copies on two handsets, started together, each keep a log of their own, though both
    devices carry the same name in different directories."""
    state = os.path.join(work, "state")
    logs = os.path.join(state, "vestrel")
    sims, runs = [], []
    try:
        for name in ("left", "right"):
            place = os.path.join(work, name)
            os.makedirs(place)
            sims.append(Sim(place, images))
        for sim in sims:
            runs.append(subprocess.Popen([t.ARGS.vestrel, "--unattended", "--device", sim.link], cwd=images,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                         stdin=subprocess.DEVNULL, env={**os.environ, "XDG_STATE_HOME": state}))
        named = []
        for sim, run in zip(sims, runs):
            _, err = run.communicate(timeout=240)
            check(run.returncode == 0, "exit status %d\n%s" % (run.returncode, err))
            found = re.search(re.escape(outcome_line("success", 0) + logs + "/") + r"(\S+)\n", err)
            check(found, err)
            named.append(found.group(1))
            with open(os.path.join(logs, found.group(1))) as f:
                text = f.read()
            check("device: " + sim.link in text and "outcome: success" in text, text[-2000:])
            check(sim.finish() == 0, "the handset was not flashed:\n" + sim.output()[-1500:])
        check(named[0] != named[1], named)
        check(sorted(os.listdir(logs)) == sorted(named + ["vestrel.log"]), os.listdir(logs))
    finally:
        for run in runs:
            if run.poll() is None:
                run.kill()
                run.wait()
        for sim in sims:
            sim.close()


CASES = {
    "same-exit-status": case_same_exit_status,
    "command-line": case_command_line,
    "streams": case_streams,
    "default-log": case_default_log,
    "two-handsets-log": case_two_handsets_log,
    "no-color": case_no_color,
    "ctrl-c": case_ctrl_c,
}




if __name__ == "__main__":
    sys.exit(t.main(CASES, "vestrel-faces-"))
