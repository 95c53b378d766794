#!/usr/bin/env python3
"""Checks that a Windows exe can be loaded by Windows XP SP3.

    check_pe.py EXE ALLOWED-IMPORTS

Every function the exe imports (by name, or by ordinal as DLL!#N), delay-loaded ones included,
must be listed in ALLOWED-IMPORTS (one DLL!function a line, # starts a comment; DLL names are
compared without regard to case). The PE header must describe a 32-bit x86 GUI program whose
subsystem and operating-system versions are at most 5.1, the version of Windows XP.

Exit status: 0 passed, 1 failed, 77 skipped (no exe: the 32-bit Windows build was not made).
"""
import struct
import sys

SKIP = 77
MACHINE_I386 = 0x14C
SUBSYSTEM_WINDOWS_GUI = 2
XP_VERSION = (5, 1)
IMPORT_DIRECTORY, DELAY_IMPORT_DIRECTORY = 1, 13


class PeError(Exception):
    pass


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        (self.machine, sections, _, _, _, optional_size, _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic != 0x10B:
            raise PeError(f"optional header magic {self.magic:#x}, not that of a 32-bit image (0x10b)")
        (self.os_version, self.image_version, self.subsystem_version) = (
            struct.unpack_from("<HH", data, opt + 40),
            struct.unpack_from("<HH", data, opt + 44),
            struct.unpack_from("<HH", data, opt + 48),
        )
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        directory_count = struct.unpack_from("<I", data, opt + 92)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(directory_count)]
        self.sections = []
        table = opt + optional_size
        for i in range(sections):
            (_, virtual_size, virtual_address, raw_size, raw_pointer) = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer, raw_size))

    def offset(self, rva):
        for (address, size, raw, raw_size) in self.sections:
            if address <= rva < address + size:
                if rva - address >= raw_size:
                    raise PeError(f"address {rva:#x} lies in a section's uninitialised part")
                return raw + rva - address
        raise PeError(f"address {rva:#x} lies in no section")

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def _thunks(self, dll, lookup):
        names = []
        while True:
            entry = self.u32(lookup)
            if entry == 0:
                return names
            if entry & 0x80000000:
                names.append(f"{dll}!#{entry & 0xFFFF}")
            else:
                names.append(f"{dll}!{self.string(entry + 2)}")
            lookup += 4

    def imports(self):
        found = []
        rva, size = self.directory(IMPORT_DIRECTORY)
        while rva and size:
            (lookup, _, _, name, address) = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if name == 0:
                break
            found += self._thunks(self.string(name), lookup or address)
            rva += 20
        rva, size = self.directory(DELAY_IMPORT_DIRECTORY)
        while rva and size:
            (_, name, _, _, names, _, _, _) = struct.unpack_from("<IIIIIIII", self.data, self.offset(rva))
            if name == 0:
                break
            found += self._thunks(self.string(name), names)
            rva += 32
        return found


def normalised(entry):
    dll, _, function = entry.partition("!")
    return dll.lower() + "!" + function


def read_allowed(path):
    allowed = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.count("!") != 1 or line.startswith("!") or line.endswith("!"):
                raise SystemExit(f"{path}:{number}: not DLL!function: {line}")
            allowed.add(normalised(line))
    return allowed


def check_exe(exe, list_path):
    try:
        with open(exe, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        print(f"SKIP: {exe} is not there (cmake --preset mingw && cmake --build --preset mingw)")
        return SKIP
    allowed = read_allowed(list_path)
    failures = []
    try:
        pe = Pe(data)
        imports = pe.imports()
    except (PeError, struct.error, ValueError, IndexError) as e:
        print(f"FAIL: {exe} is no readable PE image: {e}")
        return 1

    def check(ok, what):
        print(("ok - " if ok else "not ok - ") + what)
        if not ok:
            failures.append(what)

    check(pe.machine == MACHINE_I386, f"machine i386 (found {pe.machine:#x})")
    check(pe.subsystem == SUBSYSTEM_WINDOWS_GUI, f"subsystem Windows GUI (found {pe.subsystem})")
    for what, version in (("subsystem", pe.subsystem_version), ("operating system", pe.os_version)):
        check(version <= XP_VERSION, f"{what} version {version[0]}.{version[1]} is at most 5.1")
    check(len(imports) > 0, f"{len(imports)} imports read")
    for entry in imports:
        check(normalised(entry) in allowed, f"import {entry} is in {list_path.rsplit('/', 1)[-1]}")
    if failures:
        print(f"FAILED: {len(failures)} check(s); an import belongs in the list only once its minimum "
              "supported Windows version is known to be XP or earlier")
        return 1
    print("PASSED")
    return 0


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return check_exe(sys.argv[1], sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
