"""The cases of a host of kind macos: a macOS target's file, which no Mac
here runs, checked by its structure (scripts/zvrun/macos.py), that check
failing on damaged copies, its compiler's arithmetic (single precision, the
processor being the same in both) and its own code run in a CPU emulator
(scripts/zvrun/macemu.py) against the reference host's agreement render."""
import os
import shutil
import subprocess
import sys

import cases
import macemu
import macos
import patches
import targets
from util import ROOT, HostError


def case_names(kind):
    if kind.host.float == 32:
        return ("structure", "damaged", "arithmetic", "emulated", "emulated-damaged")
    return ("structure", "damaged", "emulated")


def case_hosts(tables, kind, name):
    """The other hosts a case needs up: the emulated runs must match the
    reference host's agreement render."""
    return [cases.reference_host(tables)] if name == "emulated" else []


def run_case(tables, kind, name, report):
    target = tables.target_of(kind.host)
    if not os.path.exists(target.built_file):
        raise HostError(f"{target.name} is not built: no {target.built_file}")
    if name.startswith("emulated"):
        return emulated(name, tables, target, report)
    zig = macos.zig_paths()
    with open(kind.header(), encoding="latin-1") as f:
        pd = macos.pd_names(f.read())
    if name == "structure":
        with open(macos.libsystem_stub(zig[0]), encoding="latin-1") as f:
            macos.check_file(target.built_file, pd, macos.tbd_symbols(f.read()), report)
    elif name == "damaged":
        r = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "macos", "test_structure_check.py"),
                            target.built_file, kind.header(), macos.libsystem_stub(zig[0])],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        report.check(r.returncode == 0, f"{target.file}: the structure check fails on each damaged copy"
                     if r.returncode == 0 else f"{target.file}: the structure check's test:",
                     r.stdout.splitlines())
    elif name == "arithmetic":
        macos.arithmetic(zig, os.path.dirname(kind.header()),
                         os.path.join(targets.OUT, "macos-arithmetic"), os.cpu_count(), report)


def emulated(name, tables, target, report):
    """The emulated cases of a macOS target's built file, lines of REPORT."""
    if name == "emulated-damaged":
        r = subprocess.run([macemu.UNICORN_PYTHON, os.path.join(ROOT, "tests", "macos", "test_emulated_run.py"),
                            target.built_file], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        report.check(r.returncode == 0, f"{target.file}: the emulated run sees each damaged slice"
                     if r.returncode == 0 else f"{target.file}: the emulated run's test:", r.stdout.splitlines())
        return
    ref = cases.reference_host(tables)
    work = os.path.join(targets.OUT, "macemu", target.name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    patch, wav = os.path.join(work, "agree.pd"), os.path.join(work, "in.wav")
    patches.agree(patch, wav)
    for rate in cases.AGREE_RATES:
        problems = cases.agree_render(tables, ref, rate, targets.WAVTOOL, targets.OUT, fresh=False)
        if problems:
            report.failed(f"{target.file}: {ref.name}'s agreement render at {rate} Hz, which the emulated runs "
                          "must match, did not run:", problems)
            continue
        theirs = os.path.join(targets.OUT, "agree", str(rate), ref.name, "out.wav")
        for arch in ("arm64", "x86_64"):
            for version, channels in macemu.variants(target.float):
                what = (f"{target.file} {arch} in an emulated Pd {version}"
                        f"{f' ({channels} channels)' if channels > 1 else ''} at {rate} Hz")
                out = os.path.join(work, f"{arch}-pd{version}-{channels}-{rate}.wav")
                r = subprocess.run([macemu.UNICORN_PYTHON, os.path.abspath(macemu.__file__), "render", "--arch", arch,
                                    "--float", str(target.float), "--pd", version, "--channels", str(channels),
                                    "--patch", patch, "--input", wav, "--rate", str(rate), "--out", out,
                                    target.built_file], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                if r.returncode != 0:
                    report.failed(f"{what} did not run:", r.stdout.splitlines()[-20:])
                    continue
                level = macemu.rms(macemu.read_wav(out)[0])
                if level <= 0.01:
                    report.failed(f"{what} is near silent (rms {level:.6f})")
                else:
                    cases.compare_renders(targets.WAVTOOL, out, theirs, what, ref.name, report)
