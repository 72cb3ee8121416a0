"""The macOS files: their build.

    python3 scripts/zvrun build darwin-fat

builds a universal file with the toolchain of its target (Zig's compiler,
see cmake/toolchains/universal-macos.cmake), which needs the zig program
and a folder for Zig's caches (scripts/deps.sh's need_zig installs Zig).
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tables import ROOT  # noqa: E402

# What building a macOS file needs (scripts/deps.sh functions).
BUILD_NEEDS = ("need_zig",)


def zig_paths():
    """The zig program and the folder for its caches (scripts/deps.sh's
    need_zig installs them)."""
    out = subprocess.run(["bash", "-c", f". '{ROOT}/scripts/deps.sh' && zig_paths && "
                          "printf '%s\\n' \"$ZV_ZIG\" \"$ZV_ZIG_CACHE\""],
                         capture_output=True, text=True, check=True, stdin=subprocess.DEVNULL).stdout.split("\n")
    return out[0], out[1]


def build(tables, target, report):
    """A macOS target: its CMake build, told where Zig is."""
    import targets
    zig, zig_cache = zig_paths()
    targets.cmake_build(tables, target, report, extra=[f"-DZV_ZIG={zig}", f"-DZV_ZIG_CACHE={zig_cache}"])
