#!/usr/bin/env python3
"""Checks the Windows download.

    check_zip.py ZIP VERSION SOURCE-DIR

The zip must be named Vestrel-VERSION-win32.zip and hold one folder of that name with exactly
Vestrel.exe, README.txt (the guide) and LICENSE. The texts must be those of the source tree with
Windows line ends; the exe must pass the same checks as the built one (check_pe.py against
packaging/windows/xp-imports.txt).

Exit status: 0 passed, 1 failed, 77 skipped (no zip: the 32-bit Windows build made no package).
"""
import os
import sys
import tempfile
import zipfile

import check_pe

SKIP = 77
IMAGE_FILES = ["NPRG7200.hex", "partition.mbn", "oemsblhd.mbn", "oemsbl.mbn", "amsshd.mbn", "amss.mbn",
               "appsbootHD.mbn", "appsboot.mbn", "FLASH.bin"]


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, version, source = sys.argv[1:]
    if not os.path.exists(path):
        print(f"SKIP: {path} is not there (cmake --build --preset mingw --target package)")
        return SKIP
    failures = []

    def check(ok, what):
        print(("ok - " if ok else "not ok - ") + what)
        if not ok:
            failures.append(what)

    folder = f"Vestrel-{version}-win32"
    check(os.path.basename(path) == folder + ".zip", f"the zip is named {folder}.zip")
    with zipfile.ZipFile(path) as archive:
        check(archive.testzip() is None, "every member's checksum is right")
        names = sorted(i.filename for i in archive.infolist() if not i.is_dir())
        expected = sorted(f"{folder}/{name}" for name in ("LICENSE", "README.txt", "Vestrel.exe"))
        check(names == expected, f"it holds exactly {', '.join(expected)} (found {', '.join(names)})")
        if names != expected:
            return 1
        texts = {name: archive.read(f"{folder}/{name}") for name in ("LICENSE", "README.txt")}
        exe = archive.read(f"{folder}/Vestrel.exe")

    sources = {"LICENSE": os.path.join(source, "LICENSE"),
               "README.txt": os.path.join(source, "packaging", "windows", "README.txt")}
    for name, data in texts.items():
        lines = data.split(b"\n")[:-1]
        check(len(lines) > 0 and all(line.endswith(b"\r") for line in lines),
              f"{name} has Windows line ends throughout")
        with open(sources[name], "rb") as f:
            check(data.replace(b"\r\n", b"\n") == f.read(), f"{name} is the source tree's {name}")

    licence = texts["LICENSE"].decode("utf-8")
    check("Apache License" in licence and "Version 2.0" in licence, "LICENSE is the Apache License 2.0")
    check("The Vestrel authors" in licence, "LICENSE names the copyright holder")
    guide = texts["README.txt"].decode("ascii")
    for image in IMAGE_FILES:
        check(f"\r\n       {image}\r\n" in guide, f"the guide lists {image}")
    for needed in ("Can't find Windows CE USB device", "USB serial driver", "Start Vestrel.exe from that folder", "Device Manager",
                   "Upgrade completed, download successful, please reboot your"):
        check(needed in guide, f"the guide says: {needed}")

    with tempfile.TemporaryDirectory() as scratch:
        shipped = os.path.join(scratch, "Vestrel.exe")
        with open(shipped, "wb") as f:
            f.write(exe)
        print("# the shipped exe:")
        status = check_pe.check_exe(shipped, os.path.join(source, "packaging", "windows", "xp-imports.txt"))
        check(status == 0, "the shipped Vestrel.exe passes the exe checks")

    if failures:
        print(f"FAILED: {len(failures)} check(s)")
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
