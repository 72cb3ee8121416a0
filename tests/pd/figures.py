#!/usr/bin/env python3
"""Measures, in a real Pd, the figures that "At the edges" (docs/EDGES.md)
gives, and prints each beside the value given there.

    python3 tests/pd/figures.py [options] [FIGURE...]     (no FIGURE: all of them;
                                                          a FIGURE may hold * and ?)

    --host HOST       a host of cmake/hosts.txt that runs natively here, e.g.
                      linux-amd64-pd55 (python3 scripts/zvrun up HOST brings it up;
                      one that is not brought up is a skip)  default: the installed Pd
    --plugin-dir DIR  the folder holding z_varmo~.<extension>    default: build/host
    --wavtool FILE    the WAV analysis tool       default: build/tests/pd/wavtool
    --out DIR         work folder, one subfolder per patch       default: build/figures
    --list            print the figures' names and exit

The patches are those of pd/tests/figures/, run in Pd's batch mode at
44.1 kHz (slow.pd at 1 Hz), each in a fresh folder where it records its
objects into WAV files. A figure is a measure of a recording, one value, or
one value a moment for the figures given over 40 moments; each value must
lie within the bounds that the wording of docs/EDGES.md states (a
figure given to two places: within half a unit of the last place). A figure
that this Pd cannot show (multichannel signals before Pd 0.54) is skipped.

Prints a line a figure (PASS, FAIL or SKIP, the measured value, the one given)
and a closing count. A patch whose Pd fails or prints an unexpected console
line fails as well. Exit status: 0 when nothing failed (a run whose every
figure is skipped prints "SKIP figures"), 1 otherwise, 2 for a usage error.
"""
import argparse
import fnmatch
import math
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts", "zvrun"))
import kinds  # noqa: E402  (the runner: the hosts table and Pd's batch runs)
import pdrun  # noqa: E402
import tables  # noqa: E402
PATCHES = os.path.join(ROOT, "pd", "tests", "figures")
BANNER = "[dorva] z_varmo~: 1 inputs, 1 outputs"
RATE = 44100


# ----------------------------------------------------------------- running Pd

def pd_batch(kind, folder, patch, plugin_dir, log, options=(), timeout=120):
    """Runs PATCH (a file name in FOLDER) in the host KIND's Pd in batch mode
    in FOLDER (through the runner), with PLUGIN_DIR on the search path and the
    further Pd OPTIONS, printing into the file LOG. Returns Pd's exit status."""
    return pdrun.run_pd(kind, folder, [patch], log, timeout, plugin_dir, options)


# ------------------------------------------------------------ the recordings

class Run:
    """One patch run in its folder: its console and its recordings."""

    def __init__(self, folder, wavtool):
        self.folder, self.wavtool = folder, wavtool
        self.console = open(os.path.join(folder, "console.txt")).read().splitlines()

    def _tool(self, *args):
        done = subprocess.run([self.wavtool] + [str(a) for a in args], capture_output=True, text=True)
        if done.returncode == 2:
            raise RuntimeError(f"wavtool {' '.join(map(str, args))}: {done.stderr.strip()}")
        return done.stdout

    def _range(self, a, b):
        return ["--from", round(a * RATE / 1000), "--to", round(b * RATE / 1000)]

    def file(self, name):
        return os.path.join(self.folder, name + ".wav")

    def level(self, name, hz, a, b):
        """The amplitude of the sine at HZ between A and B ms."""
        return float(self._tool("level", self.file(name), hz, *self._range(a, b)))

    def step(self, name, a, b):
        """The largest difference between neighbouring samples between A and B ms."""
        return float(self._tool("step", self.file(name), *self._range(a, b)).split()[0])

    @staticmethod
    def _pairs(text):
        """wavtool's "key value key value ..." as a dictionary."""
        words = text.split()
        return {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}

    def info(self, name, a, b):
        """wavtool info between A and B ms: frames, peak, rms, nan, inf, over ..."""
        return self._pairs(self._tool("info", self.file(name), *self._range(a, b)))

    def peak(self, name, a, b):
        """The peak between A and B ms; infinite if a sample is NaN or infinite."""
        i = self.info(name, a, b)
        return i["peak"] if i["nan"] + i["inf"] == 0 else math.inf

    def freq(self, name, a, b, frames=False):
        """The frequency of the strongest DFT bin between A and B ms (frames)."""
        span = ["--from", a, "--to", b] if frames else self._range(a, b)
        return float(self._tool("freq", self.file(name), *span).split()[1])

    def ratio(self, out, inp):
        """Frequency of recording OUT against that of INP, from frame 1000 on."""
        return self.freq(out, 1000, 40000, True) / self.freq(inp, 1000, 40000, True)

    def cmp(self, a, b):
        """wavtool cmp of two whole recordings: differing, first, last, max-abs-diff."""
        return self._pairs(self._tool("cmp", self.file(a), self.file(b)))

    def reply(self, printer):
        """The number in the console line PRINTER: active N."""
        for line in self.console:
            if line.startswith(printer + ": active "):
                return float(line.split()[-1])
        return math.nan

    def lines(self, text):
        return float(sum(text in line for line in self.console))


# ----------------------------------------------------------------- the figures

MOMENTS = range(1, 41)  # the cycles of moments.pd that are measured
CYCLE = 617             # ms, moments.pd's cycle
OCTAVE_UP = 882         # 441 Hz at pitch 120


def moments(measure):
    """A measure at each moment: MEASURE(run, t) with t the cycle's start in ms."""
    return lambda run: [measure(run, k * CYCLE) for k in MOMENTS]


def once(measure):
    return lambda run: [measure(run)]


def plays_on(run, name):
    """The rms once the values are usable again (from 1500 ms), against the rms before them (300 ms)."""
    return run.info(name, 1550, 2000)["rms"] / run.info(name, 100, 299)["rms"]


# The recordings of values.pd whose object is given an unusable value from
# 300 to 1500 ms: those that are silent, and those that sound.
SILENT = ("chunk0.5", "chunk0", "chunk-0.5", "chunknan", "pitchnan", "pitchinf", "pitch1e30")
HELD = ("pitch-inf", "pitch-1e30")


# (name, patch, what is measured, the value docs/EDGES.md gives, low, high, measure).
# Bounds apply to every value a figure measures (each moment's).
FIGURES = [
    # A window of one sample.
    ("delay1", "values", "chunk 1, pitch 0: the largest difference from the previous input sample",
     "0 (a one-sample delay)", 0, 1e-6, once(lambda r: r.cmp("delay1", "delay1-ref")["max-abs-diff"])),
    ("fold120-441", "values", "chunk 1, pitch 120: level of the 441 Hz input", "gone", 0, 0.01,
     once(lambda r: r.level("fold120", 441, 100, 2000))),
    ("fold120-21609", "values", "chunk 1, pitch 120: level of 22050 - 441 Hz", "full level", 0.99, 1.01,
     once(lambda r: r.level("fold120", 21609, 100, 2000))),
    ("fold70-441", "values", "chunk 1, pitch 70: level of the 441 Hz input", "0.34", 0.335, 0.345,
     once(lambda r: r.level("fold70", 441, 100, 2000))),
    ("fold70-14259", "values", "chunk 1, pitch 70: level of 14700 - 441 Hz", "0.66", 0.655, 0.665,
     once(lambda r: r.level("fold70", 14259, 100, 2000))),
    ("fold70-15141", "values", "chunk 1, pitch 70: level of 14700 + 441 Hz", "0.66", 0.655, 0.665,
     once(lambda r: r.level("fold70", 15141, 100, 2000))),
    # pitch 0 after a shift.
    ("fresh", "values", "a new object, chunk 2048, pitch 0: gain at 925.9 and at 947.5 Hz", "1 (a plain delay)",
     0.98, 1.02, once(lambda r: [r.level("fresh", hz, 100, 2000) / 0.5 for hz in (925.9, 947.461)])),
    ("comb-quarter-925", "values", "pitch 0 a quarter sweep into pitch 120: gain at 925.9 Hz", "0.003",
     0.0025, 0.0035, once(lambda r: r.level("combq", 925.9, 100, 2000) / 0.5)),
    ("comb-quarter-947", "values", "pitch 0 a quarter sweep into pitch 120: gain at 947.5 Hz", "1.41",
     1.405, 1.415, once(lambda r: r.level("combq", 947.461, 100, 2000) / 0.5)),
    ("comb-half-925", "values", "pitch 0 half a sweep into pitch 120: gain at 925.9 Hz", "full level",
     0.98, 1.02, once(lambda r: r.level("combh", 925.9, 100, 2000) / 0.5)),
    # Switching back on.
    ("ghost", "values", "chunk 10000, pitch 120, silence while bypassed: peak after active 1", "1.13",
     1.125, 1.135, once(lambda r: r.peak("ghost", 400, 2000))),
    ("ghost-window", "values", "...peak once a window (0.23 s) after active 1 has passed", "0", 0, 0,
     once(lambda r: r.peak("ghost", 400 + 226.757 + 2, 2000))),
    ("ghost-line", "values", "...with the output faded in over one window by [line~]: peak", "0.56",
     0.555, 0.565, once(lambda r: r.peak("ghostline", 400, 2000))),
    ("ghost-mute", "values", "...muted for one window, then faded in: peak", "0", 0, 0,
     once(lambda r: r.peak("ghostmute", 400, 2000))),
    # Every active starts a fade (chunk 2000, pitch 120; 40 moments).
    ("again0-click", "moments", "a repeated active 0: the largest step", "0.16 to 2.20", 0.155, 2.205,
     moments(lambda r, t: r.step("again0", t + 398, t + 405))),
    ("again0-held", "moments", "...the shifted tone's level in the 0.1 s after it", "0.44 to 0.57", 0.435, 0.575,
     moments(lambda r, t: r.level("again0", OCTAVE_UP, t + 400, t + 500))),
    ("again1-click", "moments", "a repeated active 1: the largest step", "0.18 to 2.34", 0.175, 2.345,
     moments(lambda r, t: r.step("again1", t + 198, t + 205))),
    ("again1-held", "moments", "...the dry tone's level in the 0.1 s after it", "0.48 to 0.49", 0.475, 0.495,
     moments(lambda r, t: r.level("again1", 441, t + 200, t + 300))),
    ("reverse-click", "moments", "active 1 halfway through the fade of active 0: the largest step",
     "0.09 to 0.78", 0.085, 0.785, moments(lambda r, t: r.step("reverse", t + 47, t + 54))),
    ("fade-out", "moments", "a fade into bypass (active 0): the largest step", "at most 0.25", 0, 0.255,
     moments(lambda r, t: r.step("again0", t + 148, t + 260))),
    ("fade-in", "moments", "the fade back out of bypass (active 1): the largest step", "up to 0.53", 0, 0.535,
     moments(lambda r, t: r.step("again0", t - 2, t + 110))),
    ("fade-sound", "moments", "the shifted sound itself: the largest step", "up to 0.25", 0, 0.255,
     moments(lambda r, t: r.step("again0", t + 110, t + 148))),
    ("cut0", "moments", "blocks of 8192: active 0 cuts, the largest step", "0.18 to 2.38", 0.175, 2.385,
     moments(lambda r, t: r.step("cut", t - 2, t + 200))),
    ("cut1", "moments", "blocks of 8192: active 1 cuts, the largest step", "0.21 to 2.34", 0.205, 2.345,
     moments(lambda r, t: r.step("cut", t + 298, t + 500))),
    ("cut-sound", "moments", "blocks of 8192: the shifted sound itself, the largest step", "up to 0.25",
     0, 0.255, moments(lambda r, t: r.step("cut", t + 536, t + 614))),
    ("change", "values", "[change] before [active $1(, a preset's first 0: the answer to active", "active 1",
     1, 1, once(lambda r: r.reply("change"))),
    ("change1", "values", "[change 1] before [active $1(, a preset's first 0: the answer to active",
     "active 0", 0, 0, once(lambda r: r.reply("change1"))),
    # Unusable values.
    ("silent", "values", "chunk 0.5, 0, -0.5, NaN; pitch NaN, +inf, 1e30: peak while set (a NaN sample counts as inf)", "0 (zeros)",
     0, 0, lambda r: [r.peak(n, 301, 1499) for n in SILENT]),
    ("silent-after", "values", "...rms once usable again, against the rms before", "the same",
     0.98, 1.02, lambda r: [plays_on(r, n) for n in SILENT]),
    ("pitch-inf-peak", "values", "chunk 2048, pitch -inf and -1e30: peak", "1.03", 1.025, 1.035,
     lambda r: [r.peak(n, 350, 1499) for n in HELD]),
    ("pitch-inf-freq", "values", "chunk 2048, pitch -inf and -1e30: the strongest frequency (Hz)", "10.5",
     10.45, 10.55, lambda r: [r.freq(n, 350, 1499) for n in HELD]),
    ("pitch-inf-after", "values", "...rms at pitch 70 again, against the rms before", "the same",
     0.98, 1.02, lambda r: [plays_on(r, n) for n in HELD]),
    ("chunk-5-rms", "values", "chunk -5, pitch 70: rms (the input's: 0.71)", "0.87", 0.865, 0.875,
     once(lambda r: r.info("chunk-5", 100, 2000)["rms"])),
    ("chunk-5-peak", "values", "chunk -5, pitch 70: peak", "1.40", 1.395, 1.405,
     once(lambda r: r.peak("chunk-5", 100, 2000))),
    ("chunk-inf-rms", "values", "chunk -inf, pitch 70: rms", "0.71", 0.705, 0.715,
     once(lambda r: r.info("chunk-inf", 100, 2000)["rms"])),
    # Changing chunk (chunk 2048 to 512 at pitch 70; 40 moments).
    ("jump-click", "moments", "chunk 2048 to 512 at pitch 70: the largest step", "0.12 to 1.64", 0.115, 1.645,
     moments(lambda r, t: r.step("jump", t + 298, t + 305))),
    ("jump-sound", "moments", "...the steady sound itself: the largest step", "0.13", 0.125, 0.135,
     moments(lambda r, t: r.step("jump", t + 100, t + 298))),
    # Headroom.
    ("inphase", "values", "chunk 2000, pitch 120, 441 Hz: peak", "1.41", 1.405, 1.415,
     once(lambda r: r.peak("inphase", 50, 2000))),
    ("noise-over", "values", "full-scale noise, pitches -120 to 120, windows 512 and 2000: % beyond full scale",
     "5.7 to 6.2", 5.65, 6.25,
     lambda r: [100 * i["over"] / i["frames"] for i in noise_infos(r)]),
    ("noise-peak", "values", "...peak", "up to 1.41", 0, 1.415, lambda r: [i["peak"] for i in noise_infos(r)]),
    # The tuning rule (pitch 120, a full-scale sine).
    ("tuning-even", "tuning", "441 Hz, chunk 2000 (20 periods): level at 882 Hz", "1.27", 1.265, 1.275,
     once(lambda r: r.level("even", 882, 100, 2000))),
    ("tuning-odd", "tuning", "441 Hz, chunk 2100 (21 periods): level at 882 Hz", "0.00", 0, 0.005,
     once(lambda r: r.level("odd", 882, 100, 2000))),
    ("tuning-odd-beside", "tuning", "...levels at 861 and 903 Hz", "0.38 to 0.39", 0.375, 0.395,
     once(lambda r: [r.level("odd", hz, 100, 2000) for hz in (861, 903)])),
    ("tuning-odd330", "tuning", "330.75 Hz, chunk 2000 (15 periods): level at 661.5 Hz", "0.01", 0.005, 0.015,
     once(lambda r: r.level("odd330", 661.5, 100, 2000))),
    # Rates of 1 Hz and below.
    ("rate-1", "slow", "pitch -120 at 1 Hz: output frequency against the input's", "0.5 (an octave down)",
     0.499, 0.501, once(lambda r: r.ratio("one-out", "one-in"))),
    ("rate-0.5", "slow", "pitch -120 at 0.5 Hz: output frequency against the input's", "1.5 (up)",
     1.499, 1.501, once(lambda r: r.ratio("half-out", "half-in"))),
    # Re-patching a multichannel source while audio runs (Pd 0.54 and later).
    ("repatch-disconnect", "repatch", "disconnect, then connect: ms at which channel 2 leaves channel 1",
     "at the re-patch (300)", 295, 305, once(lambda r: r.cmp("first-1", "first-2")["first"] * 1000 / RATE)),
    ("repatch-connect", "repatch", "connect, then disconnect: frames where channel 2 differs from channel 1",
     "0 (it keeps its sound)", 0, 0, once(lambda r: r.cmp("after-1", "after-2")["differing"])),
    ("repatch-line", "repatch", "...Pd's console lines 'incompatible signal inputs'", "1", 1, 1,
     once(lambda r: r.lines("incompatible signal inputs"))),
]


def noise_infos(run):
    return [run.info(f"noise{p}-{w}", 100, 2000) for w in (512, 2000) for p in (-120, -70, -10, 10, 70, 120)]


# How each patch runs: Pd's options, the oldest Pd that has what it needs,
# and the console lines it may print beside the banner and its replies.
PATCH_RUNS = {
    "values": (["-r", "44100"], (0, 0), ()),
    "moments": (["-r", "44100"], (0, 0), ()),
    "tuning": (["-r", "44100"], (0, 0), ()),
    # Pd 0.55 prints its own consistency line for any subpatch below 1 Hz.
    "slow": (["-r", "1"], (0, 0), ("consistency check failed: signal_new",)),
    "repatch": (["-r", "44100"], (0, 54), ("incompatible signal inputs",)),
}


def console_problems(run, allowed):
    problems = []
    banners = run.console.count(BANNER)
    if banners != 1:
        problems.append(f"the banner line {banners} times, not once")
    for line in run.console:
        if "couldn't create" in line or (line.startswith("error:") and not any(a in line for a in allowed)):
            problems.append(f"console: {line}")
    return problems


def show(values):
    if len(values) == 1:
        return f"{values[0]:.4g}"
    return f"{min(values):.4g} to {max(values):.4g} ({len(values)} values)"


def main():
    ap = argparse.ArgumentParser(description=__doc__, usage=argparse.SUPPRESS,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host")
    ap.add_argument("--plugin-dir", default=os.path.join(ROOT, "build", "host"))
    ap.add_argument("--wavtool", default=os.path.join(ROOT, "build", "tests", "pd", "wavtool"))
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "figures"))
    ap.add_argument("--list", action="store_true")
    ap.add_argument("figures", nargs="*")
    args = ap.parse_args()
    names = [f[0] for f in FIGURES]
    if args.list:
        print(" ".join(names))
        return 0
    unknown = [n for n in args.figures if not fnmatch.filter(names, n)]
    if unknown:
        print(f"figures: no figure {' '.join(unknown)} (figures: {' '.join(names)})", file=sys.stderr)
        return 2
    chosen = [f for f in FIGURES if not args.figures or any(fnmatch.fnmatch(f[0], n) for n in args.figures)]

    table = tables.Tables()
    host = table.host(args.host) if args.host else next(h for h in table.hosts if h.kind == "installed")
    kind = kinds.kind_of(host)
    try:
        pd = " ".join(kind.command())
    except kinds.HostError:
        print(f"SKIP figures (host {host.name} is not brought up)")
        return 0
    plugin_dir = os.path.abspath(args.plugin_dir)
    if not any(f.startswith("z_varmo~.") for f in os.listdir(plugin_dir)):
        print(f"figures: no plug-in file z_varmo~.* in {plugin_dir}", file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    version = host.version[:2]
    print(f"figures: Pd {host.pd} ({host.name}: {pd}), plug-in folder {plugin_dir}")

    runs, broken = {}, False
    for patch in dict.fromkeys(f[1] for f in chosen):
        options, oldest, allowed = PATCH_RUNS[patch]
        if version < oldest:
            runs[patch] = f"Pd {host.pd} has no multichannel signals"
            continue
        folder = os.path.join(os.path.abspath(args.out), patch)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(os.path.join(PATCHES, patch + ".pd"), folder)
        status = pd_batch(kind, folder, patch + ".pd", plugin_dir, os.path.join(folder, "console.txt"), options)
        run = Run(folder, os.path.abspath(args.wavtool))
        problems = console_problems(run, allowed) + ([f"Pd exited with status {status}"] if status else [])
        if problems:
            broken = True
            print(f"FAIL {patch}.pd ({folder}): " + "; ".join(problems))
        runs[patch] = run

    passed = failed = skipped = 0
    for name, patch, what, readme, low, high, measure in chosen:
        run = runs[patch]
        if isinstance(run, str):
            skipped += 1
            print(f"SKIP {name:19} {what} ({run})")
            continue
        try:
            values = [float(x) for v in measure(run) for x in (v if isinstance(v, list) else [v])]
        except (RuntimeError, ValueError, IndexError, ZeroDivisionError) as e:
            values, why = [math.nan], str(e)
        else:
            why = ""
        ok = all(low <= v <= high for v in values)
        passed += ok
        failed += not ok
        print(f"{'PASS' if ok else 'FAIL'} {name:19} {what}: {show(values)}; docs/EDGES.md: {readme}"
              + ("" if ok else f" (bounds {low:g} to {high:g}) {why}"))
    print(f"figures: {passed} passed, {failed} failed, {skipped} skipped")
    if passed == 0 and failed == 0 and not broken:
        print("SKIP figures (no figure this Pd can show)")
    return 1 if failed or broken else 0


if __name__ == "__main__":
    sys.exit(main())
