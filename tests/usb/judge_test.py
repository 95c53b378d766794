#!/usr/bin/env python3
"""The lab's judge forgives the echo inside open() by its signature and nothing else."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from judge import judge  # noqa: E402

ANNOUNCE_HEADER = "6B 49 54 4C BB 5E 40 24 5E 40"  # an announcement header after the echo's ^@ rewriting
DATA_HEADER = "6B 49 54 4C CC 00 F0 05 12 34"


def verdict(faults, stage="done", status="match", total=None):
    return {"result": "fail" if faults else "pass", "stage": stage,
            "items": [{"name": "hex", "status": "skipped"}, {"name": "flash", "status": status}],
            "faults": [{"stage": s, "frame": n, "what": w} for n, (s, w) in enumerate(faults, 1)],
            "faults_total": len(faults) if total is None else total}


class JudgeTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("clean run", verdict([]), True),
            ("echo: stray bytes, whole and spoiled announcements before the ack", verdict([
                ("kitl-announce", "12 byte(s) outside any kITL frame before it"),
                ("kitl-announce", "frame type 0xBB with 36 data bytes where the acknowledgement of the announcement was due"),
                ("kitl-announce", f"header sum 40, should be 7E, frame dropped: {ANNOUNCE_HEADER}"),
                ("kitl-announce", f"data sum 11, should be 22, frame dropped: {ANNOUNCE_HEADER}"),
            ]), True),
            ("a data frame before the acknowledgement", verdict([
                ("kitl-announce", "frame type 0xCC with 1520 data bytes where the acknowledgement of the announcement was due"),
            ]), False),
            ("a spoiled frame that is not an announcement", verdict([
                ("kitl-announce", f"header sum 40, should be 7E, frame dropped: {DATA_HEADER}"),
            ]), False),
            ("an acknowledgement of the wrong shape", verdict([
                ("kitl-announce", "frame type 0xDD with 8 data bytes where the acknowledgement of the announcement was due"),
            ]), False),
            ("stray bytes in the data phase", verdict([
                ("kitl-data", "3 byte(s) outside any kITL frame before it"),
            ]), False),
            ("echo-like faults the verdict did not list", verdict([
                ("kitl-announce", "12 byte(s) outside any kITL frame before it"),
            ], total=40), False),
            ("items differ", verdict([], status="differ"), False),
            ("conversation not done", verdict([], stage="kitl-data"), False),
        ]
        for name, v, passed in cases:
            with self.subTest(name):
                got, summary, lines = judge(v)
                self.assertEqual(got, passed, f"{summary}\n" + "\n".join(lines))
                if not passed and v["faults"]:
                    self.assertTrue(lines, "a failure names what failed")


if __name__ == "__main__":
    unittest.main()
