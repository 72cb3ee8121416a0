"""The emulated run of the macOS files (scripts/zvrun/macemu.py) on copies of
a universal file, each damaged in one slice: a run that did not execute the
slice's own bytes, or let an import it cannot provide pass, would not see it.

    /usr/bin/python3 tests/macos/test_emulated_run.py FILE

FILE is a single-precision universal plug-in file as the build makes it;
/usr/bin/python3 is the Python that Debian's python3-unicorn is for.
"""

import math
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "zvrun"))
import macemu  # noqa: E402
import macos  # noqa: E402

FILE = None
RATE = 44100
# A tenth of a second of a 440 Hz tone, shifted up a fifth.
INPUT = [0.5 * math.sin(2 * math.pi * 440 * k / RATE) for k in range(4410)]
MESSAGES = [(0, "chunk", [512.0]), (0, "pitch", [70.0])]


def damaged(data, arch, old, new):
    """A copy of the file with old replaced by new (of the same length)
    everywhere in one slice."""
    offset, size, _ = macos.slices(data)[0][arch]
    part = data[offset:offset + size]
    if old not in part:
        raise LookupError(old)
    return data[:offset] + part.replace(old, new) + data[offset + size:]


def render(data, arch):
    return macemu.render(data, arch, 32, (0, 55), MESSAGES, INPUT, RATE)[0]


class EmulatedRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(FILE, "rb") as f:
            cls.data = f.read()
        cls.good = {arch: render(cls.data, arch) for arch in ("arm64", "x86_64")}

    def test_the_slices_agree_and_shift(self):
        self.assertEqual(self.good["arm64"], self.good["x86_64"])
        self.assertNotEqual(self.good["arm64"], INPUT)

    def test_a_slice_runs_its_own_bytes(self):
        # The control's name in one slice only: that slice no longer takes
        # "pitch", the other still does.
        for arch in ("arm64", "x86_64"):
            with self.subTest(arch=arch):
                copy = damaged(self.data, arch, b"pitch\0", b"pitcx\0")
                self.assertNotEqual(render(copy, arch), self.good[arch])
                other = "x86_64" if arch == "arm64" else "arm64"
                self.assertEqual(render(copy, other), self.good[other])

    def test_an_import_without_a_stand_in_fails_the_run(self):
        for arch in ("arm64", "x86_64"):
            with self.subTest(arch=arch):
                copy = damaged(self.data, arch, b"_gensym\0", b"_gensyx\0")
                with self.assertRaisesRegex(macemu.Failed, "_gensyx"):
                    render(copy, arch)


if __name__ == "__main__":
    FILE = sys.argv.pop(1)
    unittest.main()
