#!/usr/bin/env python3
"""vestrel --unattended against handset-sim when the shell, the signals or the output get in the way.

Cases:
  head           stdout piped into `head -3`: the flash goes on byte for byte, the end says the
                 output was lost
  unread-stdout  stdout a full pipe nobody reads: the flash goes on byte for byte, progress lines
                 are dropped and counted
  log-full       --log and --trace on /dev/full: the flash goes on, the outcome line says the log
                 and the trace are incomplete and why
  stop-silence   a stop (SIGTSTP) longer than --silence-limit is not the handset's silence
  double-term    two SIGTERMs 10 ms apart during the flash image: exit 143, the outcome still the
                 log's last line
  paths          --log/--trace naming the device (or a link to it), an image file or each other are
                 refused before anything is sent (exit 2, the files untouched); /dev/stderr and a
                 FIFO someone reads keep working; a log name keeps its bytes
  changed-image  an image file emptied, cut short, grown or replaced after the check and before its
                 turn: the run fails as a bad image set (exit 4) naming the file, nothing of it sent
  changed-while-sent
                 FLASH.bin cut short, grown or rewritten (size and time kept) during its transfer:
                 a bad image set before its last piece goes out; untouched, the log has the hash of
                 what was read of each file next to the file's
  term-hashing   SIGTERM during the flash image while that file is still being hashed: the program
                 exits within seconds with its outcome in the log (and the sanitizers stay quiet)

Usage: stops_e2e.py CASE --vestrel PATH --sim PATH --make-images PATH
"""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import device_e2e as base
from device_e2e import Failure, Sim, check, read, wait_for

F_SETPIPE_SZ = 1031


def vestrel(images, device, *extra, **popen):
    return subprocess.Popen([base.ARGS.vestrel, "--unattended", "--device", device, *extra], cwd=images,
                            stdin=subprocess.DEVNULL, **popen)


def byte_for_byte(sim):
    status, summary = sim.verdict()
    check(status == 0 and "flashed byte for byte" in summary, "the handset's verdict:\n" + summary)


def no_sanitizer_report(text):
    check("Sanitizer" not in text and "runtime error" not in text, "the sanitizers reported:\n" + text)


def case_head(work, images):
    sim = Sim(os.path.join(work, "a"), images)
    try:
        err_path = os.path.join(work, "err")
        with open(err_path, "w") as err:
            wizard = vestrel(images, sim.link, stdout=subprocess.PIPE, stderr=err)
            head = subprocess.run(["head", "-3"], stdin=wizard.stdout, capture_output=True, text=True)
            wizard.stdout.close()
            status = wizard.wait(240)
        err = read(err_path)
        check(len(head.stdout.splitlines()) == 3, "head printed:\n" + head.stdout)
        check(status == 0, "exit status %d\n%s" % (status, err))
        check("output lost: standard output failed: Broken pipe" in err, "no word of the lost output:\n" + err)
        byte_for_byte(sim)
    finally:
        sim.close()


def case_unread_stdout(work, images):
    sim = Sim(os.path.join(work, "a"), images)
    reader, writer = os.pipe()
    try:
        # A pipe of one page, already full: every line the program prints would wait.
        fcntl.fcntl(writer, F_SETPIPE_SZ, 4096)
        os.set_blocking(writer, False)
        try:
            while True:
                os.write(writer, b"x" * 512)
        except BlockingIOError:
            pass
        os.set_blocking(writer, True)
        err_path = os.path.join(work, "err")
        with open(err_path, "w") as err:
            wizard = vestrel(images, sim.link, stdout=writer, stderr=err)
            os.close(writer)
            writer = -1
            try:
                status = wizard.wait(240)
            except subprocess.TimeoutExpired:
                wizard.kill()
                raise Failure("the run stood still behind an unread stdout")
        err = read(err_path)
        check(status == 0, "exit status %d\n%s" % (status, err))
        check("lines were not printed: nobody read the output in time" in err, "no count of lost lines:\n" + err)
        byte_for_byte(sim)
    finally:
        if writer >= 0:
            os.close(writer)
        os.close(reader)
        sim.close()


def case_log_full(work, images):
    sim = Sim(os.path.join(work, "a"), images)
    try:
        wizard = vestrel(images, sim.link, "--log", "/dev/full", "--trace", "/dev/full",
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        _, err = wizard.communicate(timeout=240)
        check(wizard.returncode == 0, "exit status %d\n%s" % (wizard.returncode, err))
        check("log incomplete: No space left on device; trace incomplete: No space left on device" in err,
              "the outcome line does not say the log and trace are lost:\n" + err)
        byte_for_byte(sim)
    finally:
        sim.close()


def case_stop_silence(work, images):
    sim = Sim(os.path.join(work, "a"), images)
    try:
        out_path = os.path.join(work, "out")
        with open(out_path, "w") as out:
            # A limit with room for a busy machine's own pauses; the stop lasts twice as long.
            wizard = vestrel(images, sim.link, "--silence-limit", "6", stdout=out, stderr=subprocess.STDOUT)
            wait_for(lambda: "Sending OEM" in read(out_path), 60, "the boot images")
            # The handset is held too, so that no answer waits for the program when it goes on:
            # it is silent 0.3 s before the stop and 0.5 s after, well within the limit.
            sim.proc.send_signal(signal.SIGSTOP)
            time.sleep(0.3)
            wizard.send_signal(signal.SIGTSTP)
            time.sleep(12)
            wizard.send_signal(signal.SIGCONT)
            time.sleep(0.5)
            sim.proc.send_signal(signal.SIGCONT)
            status = wizard.wait(240)
        check(status == 0, "exit status %d\n%s" % (status, read(out_path)))
        byte_for_byte(sim)
    finally:
        sim.close()


def term_during_flash(work, images, signals, log_images=None):
    """SIGTERM(s) once the flash image is under way; returns (status, seconds, stderr, log)."""
    # A flash image that takes a while to send, so that the signals come in its middle.
    images = os.path.join(work, "images-big-flash")
    subprocess.run([base.ARGS.make_images, "--out", images, "--flash-size", str(16 << 20)], check=True,
                   stdout=subprocess.DEVNULL)
    sim = Sim(os.path.join(work, "a"), images)
    try:
        out_path = os.path.join(work, "out")
        log_path = os.path.join(work, "run.log")
        with open(out_path, "w") as out:
            wizard = vestrel(log_images or images, sim.link, "--log", log_path, stdout=out,
                             stderr=subprocess.PIPE, text=True)
            wait_for(lambda: "Downloading flash" in read(out_path), 90, "the flash image")
            time.sleep(0.3)
            started = time.monotonic()
            for n in range(signals):
                if n:
                    time.sleep(0.01)
                wizard.send_signal(signal.SIGTERM)
            try:
                _, err = wizard.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                wizard.kill()
                raise Failure("vestrel did not end within 30 s of SIGTERM")
        return wizard.returncode, time.monotonic() - started, err, read(log_path)
    finally:
        sim.close()


def case_double_term(work, images):
    status, _, err, log = term_during_flash(work, images, 2)
    check(status == 143, "exit status %d\n%s" % (status, err))
    check("vestrel: outcome terminated (exit status 143)" in err, "no outcome line:\n" + err)
    last = log.rstrip("\n").splitlines()[-1]
    check(" outcome: terminated (exit status 143); a second signal ended the program" in last,
          "the log's last line: " + last)
    no_sanitizer_report(err)


def case_term_hashing(work, images):
    # The program's image set: a flash image too big to hash in the run's time (sparse).
    big = os.path.join(work, "big")
    shutil.copytree(images, big)
    os.truncate(os.path.join(big, "FLASH.bin"), 64 << 30)
    status, seconds, err, log = term_during_flash(work, images, 1, log_images=big)
    check(status == 143, "exit status %d\n%s" % (status, err))
    check(seconds < 15, "vestrel took %.1f s to end" % seconds)
    # Begun or not when the signal came, the file is not hashed.
    check(re.search(r" image FLASH\.bin: (never sent; )?not hashed", log),
          "the log does not say FLASH.bin was not hashed:\n" + log[-2000:])
    check(log.rstrip("\n").splitlines()[-1].endswith(" outcome: terminated (exit status 143)"),
          "the log does not end with the outcome:\n" + log[-2000:])
    no_sanitizer_report(err)


def case_paths(work, images):
    sim = Sim(os.path.join(work, "a"), images)
    try:
        link = os.path.join(work, "link-to-handset")
        os.symlink(os.path.realpath(sim.link), link)
        flash = os.path.join(images, "FLASH.bin")
        with open(flash, "rb") as f:
            flash_bytes = f.read()
        out = os.path.join(work, "out.txt")
        refused = [
            (["--log", sim.link], "is the handset's device"),
            (["--trace", link], "is the handset's device"),
            (["--log", flash], "is the image file"),
            (["--trace", "amss.mbn"], "is the image file"),
            (["--log", out, "--trace", out], "is the same file as --trace"),
        ]
        for extra, words in refused:
            run = subprocess.run([base.ARGS.vestrel, "--unattended", "--device", sim.link, *extra], cwd=images,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
            check(run.returncode == 2 and words in run.stderr,
                  "%s: exit status %d\n%s" % (extra, run.returncode, run.stderr))
        with open(flash, "rb") as f:
            check(f.read() == flash_bytes, "FLASH.bin was changed")
        # Had a refused run written to the handset, the run below could not pass: the handset
        # counts every byte outside a frame as a fault.
        # A log name that is not UTF-8 is written under its own bytes, not another name.
        odd = os.path.join(os.fsencode(work), b"log-\xff-\xe9.txt")
        subprocess.run([os.fsencode(base.ARGS.vestrel), b"--unattended", b"--device", b"/dev/null", b"--log", odd],
                       cwd=images, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        check(os.path.exists(odd), "no log under its own bytes: %r" % os.listdir(os.fsencode(work)))
        # A log on stderr and a trace into a FIFO that is read: a whole run, byte for byte.
        fifo = os.path.join(work, "trace.fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        wizard = vestrel(images, sim.link, "--log", "/dev/stderr", "--trace", fifo, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
        _, err = wizard.communicate(timeout=240)
        trace = reader.communicate(timeout=30)[0]
        check(wizard.returncode == 0, "exit status %d\n%s" % (wizard.returncode, err))
        check(" outcome: success (exit status 0)" in err, "no log on stderr:\n" + err[-2000:])
        check(b"wire trace" in trace, "the FIFO got no trace")
        byte_for_byte(sim)
    finally:
        sim.close()


# Ways an image file changes under a run.
def cut(path):
    os.truncate(path, os.path.getsize(path) // 2)


def grow(path):
    with open(path, "ab") as f:
        f.write(b"\0" * 4096)


def case_changed_image(work, images):
    def empty(path):
        open(path, "w").close()

    def replace(path):
        with open(path, "rb") as f:
            data = f.read()
        os.unlink(path)
        with open(path, "wb") as f:
            f.write(data)

    # Each changed in a pause before its turn: the programmer's start-up (the boot images follow
    # in a burst after it) or the handset's reboot.
    programmer_done = "overall bar: 10%"
    cases = [("partition.mbn", empty, programmer_done), ("amss.mbn", cut, programmer_done),
             ("appsboot.mbn", grow, programmer_done), ("FLASH.bin", replace, "Rebooting")]
    for n, (name, change, when) in enumerate(cases):
        mine = os.path.join(work, "images-%d" % n)
        shutil.copytree(images, mine)
        sim = Sim(os.path.join(work, "sim-%d" % n), images)
        try:
            out_path = os.path.join(work, "out-%d" % n)
            with open(out_path, "w") as out:
                wizard = vestrel(mine, sim.link, stdout=out, stderr=subprocess.PIPE, text=True)
                wait_for(lambda: when in read(out_path), 60, repr(when))
                change(os.path.join(mine, name))
                _, err = wizard.communicate(timeout=120)
            what = "%s (%s)" % (name, change.__name__)
            check(wizard.returncode == 4, "%s: exit status %d\n%s" % (what, wizard.returncode, err))
            check(name + " changed after the image set was checked; nothing more was sent" in err,
                  what + ": no word of it:\n" + err)
            status, summary = sim.verdict(3)
            check("flashed byte for byte" not in summary, what + ": the handset got a whole set")
        finally:
            sim.close()


def case_changed_while_sent(work, images):
    """FLASH.bin changed during its own transfer: cut short, grown, or rewritten in place with its
    size and time kept (which only the hash of what was read tells). Each fails as a bad image set
    before the last piece goes out; an untouched run logs each file's hash as read next to the
    file's own."""
    def rewrite_tail(path):
        st = os.stat(path)
        with open(path, "r+b") as f:
            f.seek(st.st_size - 100)
            f.write(b"\xA5" * 100)
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))

    # A FLASH.bin well beyond what one read of the file takes in (64 KiB), so that its tail is
    # read after the change.
    images = os.path.join(work, "big-images")
    subprocess.run([base.ARGS.make_images, "--out", images, "--flash-size", str(256 * 1024)], check=True,
                   stdout=subprocess.DEVNULL)
    size = os.path.getsize(os.path.join(images, "FLASH.bin"))
    # The handset answers 40 ms late, so FLASH.bin's transfer lasts seconds; the change comes a
    # fifth of the way in.
    for n, change in enumerate([None, cut, grow, rewrite_tail]):
        what = change.__name__ if change else "untouched"
        mine = os.path.join(work, "sent-%d" % n)
        shutil.copytree(images, mine)
        log = os.path.join(work, "sent-%d.log" % n)
        sim = Sim(os.path.join(work, "sent-sim-%d" % n), images, "--latency-ms", "40")
        try:
            out_path = os.path.join(work, "sent-out-%d" % n)
            with open(out_path, "w") as out:
                wizard = vestrel(mine, sim.link, "--log", log, stdout=out, stderr=subprocess.PIPE, text=True)
                if change:
                    try:
                        wait_for(lambda: flash_phase_at(read(out_path)) >= 20, 120, "a fifth of FLASH.bin")
                    except Failure as failure:
                        raise Failure("%s: %s; the output:\n%s" % (what, failure, read(out_path)[-1500:]))
                    change(os.path.join(mine, "FLASH.bin"))
                _, err = wizard.communicate(timeout=120)
            text = read(log)
            status, summary = sim.verdict(5 if change else 60)
            if not change:
                check(wizard.returncode == 0, "untouched: exit status %d\n%s" % (wizard.returncode, err))
                byte_for_byte_summary(status, summary)
                for name in ["NPRG7200.hex", "partition.mbn", "amss.mbn", "appsbootHD.mbn", "FLASH.bin"]:
                    check("image %s as read to be sent: " % name in text and "the same as the file's" in text,
                          "untouched: no hash of what was read for %s:\n%s" % (name, text[-3000:]))
                continue
            check(wizard.returncode == 4, "%s: exit status %d\n%s" % (what, wizard.returncode, err))
            check("FLASH.bin changed after the image set was checked; nothing more was sent" in err,
                  what + ": no word of it:\n" + err)
            check("image FLASH.bin changed while it was being sent: " in text, what + ": the log:\n" + text[-3000:])
            if change is rewrite_tail:
                check("SHA-256" in text.split("image FLASH.bin changed while it was being sent: ")[1].split("\n")[0],
                      "the rewrite was not told by the hash:\n" + text[-3000:])
            # The handset got a part of FLASH.bin as it was checked, and no more: what it received
            # differs from the file only where it ends.
            check("flashed byte for byte" not in summary, what + ": the handset got the whole image:\n" + summary)
            got = re.search(r"^\s*flash\s+\S+\s+expected (\d+) bytes, received (\d+), first difference at (\d+)$",
                            summary, re.M)
            check(got and int(got.group(1)) == size and int(got.group(2)) < size
                  and got.group(3) == got.group(2), what + ": what the handset got of FLASH.bin:\n" + summary)
        finally:
            sim.close()


def flash_phase_at(out):
    """The step bar's last position in the flash image's phase, -1 before it."""
    if "status: Downloading flash..." not in out:
        return -1
    bars = [int(p) for p in re.findall(r"phase bar: (\d+)%", out.split("status: Downloading flash...")[-1])]
    return bars[-1] if bars else -1


def byte_for_byte_summary(status, summary):
    check(status == 0 and "flashed byte for byte" in summary, "the handset's verdict:\n" + summary)


CASES = {
    "changed-image": case_changed_image,
    "changed-while-sent": case_changed_while_sent,
    "paths": case_paths,
    "head": case_head,
    "unread-stdout": case_unread_stdout,
    "log-full": case_log_full,
    "stop-silence": case_stop_silence,
    "double-term": case_double_term,
    "term-hashing": case_term_hashing,
}



if __name__ == "__main__":
    sys.exit(base.main(CASES, "vestrel-stops-"))
