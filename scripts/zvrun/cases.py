"""The real-Pd test cases: the patches of pd/tests/ and the ones written by
patches.py, run in a host's Pd in batch mode and judged by what Pd printed
and what the patches recorded. A case that the host's Pd cannot run (by the
version column of the hosts table) is skipped with its reason.

Every case that measures a frequency or a length in samples gives Pd its
sample rate (-r): Pd's default rate is not the same in every version."""
import os
import re
import shutil
import subprocess

import kinds
import patches
import pdrun
import tables as t
import targets
from tables import ROOT

TESTS = os.path.join(ROOT, "pd", "tests")


class Skip(Exception):
    pass


class Run:
    """One case in one host: its folder, the problems found, Pd's console."""

    def __init__(self, ctx, name):
        self.ctx = ctx
        self.name = name
        self.dir = os.path.join(ctx.out, name)
        self.console_path = os.path.join(self.dir, "console.txt")
        self.problems = []
        self.lines = []
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def problem(self, text):
        self.problems.append(text)

    def pd(self, patch, rate=None, copy=True, also=()):
        """Runs PATCH (a patch of pd/tests/, or one written into the case's
        folder already when COPY is false) at RATE, then opens the patches
        ALSO of the case's folder, and checks the run."""
        if copy:
            shutil.copy(os.path.join(TESTS, patch + ".pd"), self.dir)
        options = ["-r", str(rate)] if rate else []
        status = pdrun.run_pd(self.ctx.kind, self.dir, [patch + ".pd"] + [p + ".pd" for p in also],
                              self.console_path, self.ctx.timeout,
                              self.ctx.plugin_dir, options, env=self.ctx.env)
        self.lines = pdrun.console(self.console_path)
        self.problems += pdrun.run_problems(status, self.lines, self.ctx.timeout * self.ctx.kind.slower())

    def only_errors(self, expected=None):
        """Every "error:" line must be one of the lines of EXPECTED (none by default)."""
        allowed = set(read_lines(os.path.join(TESTS, expected))) if expected else set()
        for line in self.lines:
            if line.startswith("error:") and line not in allowed:
                self.problem(f"unexpected console line: {line}")

    def in_order(self, expected):
        """The lines of EXPECTED appear in the console in that order (others may come between)."""
        want = read_lines(os.path.join(TESTS, expected))
        i = 0
        for line in self.lines:
            if i < len(want) and line == want[i]:
                i += 1
        if i < len(want):
            self.problem(f"console line missing or out of order: {want[i]}")

    def wavtool(self, *args):
        r = subprocess.run([self.ctx.wavtool] + [str(a) for a in args], capture_output=True, text=True)
        return r.returncode, (r.stdout + r.stderr).strip()

    def wav(self, *args):
        """A wavtool check: its failure is a problem; its output goes to analysis.txt."""
        status, text = self.wavtool(*args)
        if status != 0:
            self.problem(f"wavtool {' '.join(str(a) for a in args)}: {' '.join(text.splitlines())}")
        self.analysis(text)
        return text

    def analysis(self, text):
        with open(os.path.join(self.dir, "analysis.txt"), "a") as f:
            f.write(text + "\n")

    def rec(self, name):
        return os.path.join(self.dir, name)


def read_lines(path):
    with open(path) as f:
        return f.read().rstrip("\n").split("\n")


def case_load(r):
    r.pd("load")
    r.only_errors()


HELP = os.path.join(ROOT, "pd", "help", "z_varmo~-help.pd")


def case_help(r):
    """The help patch as a user meets it, with audio on for a second and the
    click of its multichannel example made (a [loadbang] in place of its
    [build( box): every box creates and Pd prints nothing but the banner,
    whether this Pd has multichannel signals (and the click builds the
    example) or not (and it builds nothing)."""
    with open(HELP) as f:
        text, n = re.subn(r"^#X msg (-?\d+ -?\d+) build;$", r"#X obj \1 loadbang;", f.read(), flags=re.M)
    if n != 1:
        r.problem(f"the help patch has {n} [build( boxes, not one")
    with open(os.path.join(r.dir, "z_varmo~-help.pd"), "w") as f:
        f.write(text)
    with open(os.path.join(r.dir, "quit.pd"), "w") as f:
        f.write("#N canvas 0 50 300 200 12;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd dsp 1;\n"
                "#X obj 10 70 delay 1000;\n#X msg 10 100 \\; pd quit;\n"
                "#X connect 0 0 1 0;\n#X connect 0 0 2 0;\n#X connect 2 0 3 0;\n")
    r.pd("z_varmo~-help", copy=False, also=["quit"])
    others = [line for line in r.lines if line != pdrun.BANNER]
    if others:
        r.problem(f"the help patch printed more than the banner: {others[0]}")


def case_listing(r):
    r.pd("listing")
    r.in_order("listing.console")
    r.only_errors("listing.console")


def case_octave(r):
    r.pd("octave", rate=44100)
    r.only_errors()
    # Measured on both sides, past the first two sweeps of the taps.
    r.wav("expect-freq", r.rec("in.wav"), 441, 0.005, "--from", 4000)
    r.wav("expect-freq", r.rec("out.wav"), 882, 0.005, "--from", 4000)
    r.wav("expect-freq", r.rec("down.wav"), 220.5, 0.005, "--from", 4000)
    r.wav("finite", r.rec("out.wav"))
    r.wav("finite", r.rec("down.wav"))


def fade_ends_at(r, fade):
    """After a crossfade of FADE frames (whole blocks of 64) the output is the
    input bit for bit; in the crossfade's last block it is not yet."""
    r.wav("cmp", r.rec("in.wav"), r.rec("out.wav"), "--from", fade)
    _, last = r.wavtool("lastdiff", r.rec("in.wav"), r.rec("out.wav"))
    if not re.fullmatch(r"[0-9]+", last) or not fade - 64 <= int(last) < fade:
        r.problem(f"crossfade should end at frame {fade}; the last differing frame is {last}")


def bypass_at(rate, fade):
    """The bypass at RATE, whose fade is FADE frames: a tenth of a second in
    whole blocks, 68 of them at 44.1 kHz, 75 at 48 kHz."""
    def case(r):
        r.pd("bypass", rate=rate)
        r.only_errors()
        fade_ends_at(r, fade)
    return case


def case_block_change(r):
    """A change of block size during the bypass crossfade (block.pd, at 44.1
    kHz): active 0 at 200 ms (frame 8820, the fade starting at the next block
    of 64), and at 250 ms the subpatch's blocks become 4096. The fade goes on
    from where it was: the output is the input bit for bit within a tenth of
    a second and one block of 4096 of the message (and not before the
    change), and its largest step from the message on is no larger than in
    the same fade left in blocks of 64 (both 0.16; a fade that jumps back to
    full gain in each long block steps by more than 2)."""
    r.pd("block", rate=44100)
    r.only_errors()
    done = 8820 + 64 + 4410 + 4096
    r.wav("cmp", r.rec("in.wav"), r.rec("out.wav"), "--from", done)
    _, last = r.wavtool("lastdiff", r.rec("in.wav"), r.rec("out.wav"))
    if not re.fullmatch(r"[0-9]+", last) or not 11025 <= int(last) < done:
        r.problem(f"the fade should end after the change at frame 11025 and before frame {done}; "
                  f"the last differing frame is {last}")
    step = measure(r, r.rec("out.wav"), "step", 8820, 60000)
    ref = measure(r, r.rec("ref.wav"), "step", 8820, 60000)
    r.analysis(f"fade step: {step}, in blocks of 64 throughout: {ref}")
    v, w = number(step), number(ref)
    if v is None or w is None or not (w <= 0.25 and v <= w + 0.05):
        r.problem(f"the fade steps by {step} ({ref} in blocks of 64 throughout), "
                  "more than 0.05 above it or above 0.25 there")


def case_rate_change(r):
    """A rate change while Pd runs (rate.pd: the object's subpatch upsampled to
    88.2 kHz between two audio starts) leaves the fade as long in samples as
    at the first start at 44.1 kHz."""
    r.pd("rate", rate=44100)
    r.only_errors()
    if "rate: 88200" not in r.lines:
        r.problem("the subpatch did not report a rate of 88200 after the change")
    fade_ends_at(r, 4352)


# What a patcher hears at the edges of the arithmetic and the protocol (the
# "At the edges" of docs/EDGES.md), as measured in the recordings of edges.pd, one
# object per recording, at 44.1 kHz. A case a line: the recording, what is
# measured between FROM and TO (ms), the bounds it must lie within, and what
# that shows. Measures: level:HZ the amplitude of the sine at HZ (wavtool
# level), peak, rms, over (the fraction of samples beyond full scale) and
# step (the largest difference between neighbouring samples).
EDGE_CASES = """
# recording measure      from to   min   max
fold120     level:441     100 800  0     0.01  chunk 1 (a new object) with pitch 120: the 441 Hz input is gone...
fold120     level:21609   100 800  0.99  1.01  ...folded to 22050 - 441 Hz at full level
fold70      level:441     100 800  0.32  0.37  chunk 1 with pitch 70: the input drops to a third...
fold70      level:14259   100 800  0.63  0.69  ...beside a tone at 14700 - 441 Hz
fresh       level:925.9   100 800  0.49  0.51  a new object with chunk 2048 at pitch 0 is a plain delay
fresh       level:947.461 100 800  0.49  0.51  ...for every frequency
comb        level:925.9   100 800  0     0.01  pitch 0 a quarter sweep into pitch 120: a comb that cuts 925.9 Hz...
comb        level:947.461 100 800  0.69  0.72  ...and lifts 947.5 Hz, 21.5 Hz higher, by 1.41
ghost       peak          260 399  0     0     bypassed, the input silent: the output is silent...
ghost       level:882     400 500  0.3   1     ...until active 1: an octave-up ghost of the sound before the bypass...
ghost       peak          630 800  0     0     ...gone once a window (chunk 10000) has passed
fade        peak          50  150  1.40  1.42  two taps reading a sine in step: 1.41 times its peak
fade        step          150 260  0     0.25  active 0: a crossfade, no step larger than the sound has itself
fade        level:882     260 399  0     0.01  bypassed: nothing of the shifted sound
fade        level:882     402 500  0.3   1     a repeated active 0 brings the shifted sound back and fades it out again
fade1       level:441     300 399  0     0.01  active: nothing of the dry sound
fade1       level:441     402 500  0.3   1     a repeated active 1 brings the dry sound back and fades it out again
reverse     step          447 452  0.5   2     active 1 halfway through the fade of active 0: a jump
cut         step          300 390  0     0.25  in blocks of 8192 (longer than a tenth of a second)...
cut         step          390 800  0.8   2.5   ...active 0 cuts without a fade
jump        step          100 399  0     0.15  steady at chunk 2048...
jump        step          399 402  0.5   2.5   ...a change to chunk 512 jumps
chunk0.5    peak          301 499  0     0     chunk 0.5: silence...
chunk0.5    level:882     550 800  0.9   1.5   ...and once chunk is 2000 again the object plays on
nan         peak          301 499  0     0     pitch NaN: silence...
nan         level:882     550 800  0.9   1.5   ...and it plays on at pitch 120
inf         peak          301 499  0     0     pitch infinite: silence...
inf         level:882     550 800  0.9   1.5   ...and it plays on
big         peak          301 499  0     0     pitch 1e30: silence...
big         level:882     550 800  0.9   1.5   ...and it plays on
notnum      peak          0   800  0     0     the silences are zeros, not NaN or infinity
chunk-5     rms           100 800  0.8   0.95  chunk -5 still sounds
noise       over          100 800  0.03  0.1   full-scale noise: several percent of the output beyond full scale
"""


def measure(r, path, what, start, end):
    """A measure of a recording between two frames, as text (a number when it worked)."""
    rng = ("--from", start, "--to", end)
    if what.startswith("level:"):
        return r.wavtool("level", path, what[6:], *rng)[1]
    if what == "step":
        text = r.wavtool("step", path, *rng)[1]
        return text.split()[0] if text else text
    if what in ("peak", "rms", "over"):
        text = r.wavtool("info", path, *rng)[1]
        f = text.split()
        v = dict(zip(f[0::2], f[1::2]))
        try:
            return repr(float(v["over"]) / float(v["frames"])) if what == "over" else v[what]
        except (KeyError, ValueError, ZeroDivisionError):
            return text
    return f"no measure {what}"


def number(text):
    try:
        return float(text) if re.fullmatch(r"[-+.0-9e]+", text) else None
    except ValueError:
        return None


def case_edges(r):
    r.pd("edges", rate=44100)
    r.only_errors()
    r.in_order("edges.console")
    for line in EDGE_CASES.strip("\n").split("\n"):
        if line.startswith("#"):
            continue
        rec, what, start, end, lo, hi, why = line.split(None, 6)
        value = measure(r, r.rec(rec + ".wav"), what, int(start) * 441 // 10, int(end) * 441 // 10)
        r.analysis(f"{rec} {what} {start}-{end} ms: {value}")
        v = number(value)
        if v is None or not float(lo) <= v <= float(hi):
            r.problem(f"{rec}: {what} at {start}-{end} ms is {' '.join(value.splitlines())}, "
                      f"not within [{lo}, {hi}]: {why}")


def multichannel(counts):
    """Every channel of the multichannel object against its single-channel
    object, bit for bit, in every phase (patches.multichannel). A Pd before
    0.54 has no multichannel signals: skipped there."""
    def case(r):
        h = r.ctx.host
        if not h.at_least("0.54"):
            raise Skip(f"Pd {h.pd} has no multichannel signals")
        patches.multichannel(os.path.join(r.dir, r.name + ".pd"), counts)
        r.pd(r.name, rate=44100, copy=False)
        r.only_errors()
        for p, n in enumerate(counts):
            for c in range(n):
                ref = r.rec(f"ref-{p}-{c}.wav")
                r.wav("cmp", ref, r.rec(f"mc-{p}-{c}.wav"))
                v = number(measure(r, ref, "rms", 0, patches.MULTICHANNEL_FRAMES))
                if v is None or not v > 0.1:
                    r.problem(f"ref-{p}-{c}.wav is all but silent")
    return case


def case_subnormal(r):
    """Subnormal input (patches.subnormal, at 44.1 kHz, the last output
    sample of every block printed): while the object is active and out of a
    fade, its output is 0, of either sign (the delay line keeps the
    subnormals as zeros). Bypassed, the input passes through as it is: the
    printed samples show subnormals there, unless the host's Pd takes
    subnormals for zero in its arithmetic (a Pd built with -ffast-math sets
    the CPU so, and printing converts the number), which the analysis notes."""
    patches.subnormal(os.path.join(r.dir, "subnormal.pd"), os.path.join(r.dir, "in.wav"))
    r.pd("subnormal", rate=patches.SUBNORMAL_RATE, copy=False)
    r.only_errors()
    samples = [number(line.split(": ", 1)[1]) for line in r.lines if line.startswith("SAMPLE: ")]
    if len(samples) < patches.SUBNORMAL_FRAMES // 64 - 2:
        r.problem(f"{len(samples)} blocks printed, not {patches.SUBNORMAL_FRAMES // 64}")
        return
    fade = 4352 // 64  # 68 blocks
    spans = (("active", 0, 13230 // 64),                          # up to active 0 at 300 ms
             ("bypassed", 13230 // 64 + fade + 2, 22050 // 64),   # the fade over, up to active 1
             ("active again", 22050 // 64 + fade + 2, len(samples)))
    for what, start, end in spans:
        values = samples[start:end]
        subnormal = sum(1 for v in values if v is not None and 0 < abs(v) < 2.0 ** -126)
        other = sum(1 for v in values if v != 0) - subnormal
        r.analysis(f"{what}, blocks {start}-{end}: {subnormal} subnormal last samples, {other} other non-zero ones")
        if what == "bypassed":
            if other:
                r.problem(f"bypassed, blocks {start}-{end}: {other} last samples that are neither 0 nor "
                          "subnormal, the input being subnormal")
            if not subnormal:
                r.analysis("this Pd takes subnormals for zero: the bypassed input printed as zeros")
        elif subnormal or other:
            r.problem(f"{what}, blocks {start}-{end}: {subnormal} subnormal and {other} other non-zero "
                      "last samples, expected zeros only")


# The cases, in the order they run.
CASES = {
    "load": case_load,
    "help": case_help,
    "listing": case_listing,
    "octave": case_octave,
    "bypass": bypass_at(44100, 4352),
    "bypass-48k": bypass_at(48000, 4800),
    "block-change": case_block_change,
    "edges": case_edges,
    "rate-change": case_rate_change,
    "subnormal": case_subnormal,
    "multichannel-1": multichannel([1]),
    "multichannel-2": multichannel([2]),
    "multichannel-8": multichannel([8]),
    "multichannel-changes": multichannel([2, 5, 3]),
}


class Context:
    """Where a host's cases run: the host and its kind, the plug-in folder on
    Pd's path (None: Pd finds the object on its own search path), the work
    folder, the wavtool, the timeout of one run, and environment variables
    for Pd (HOME, a preloaded sanitizer runtime)."""

    def __init__(self, host, kind, plugin_dir, out, wavtool, timeout=60, env=None):
        self.host, self.kind, self.plugin_dir, self.out = host, kind, plugin_dir, out
        self.wavtool, self.timeout, self.env = wavtool, timeout, env or {}


def run_cases(ctx, names, report, label=""):
    """Runs the cases NAMES in CTX, one result line each under LABEL."""
    for name in names:
        r = Run(ctx, name)
        try:
            CASES[name](r)
        except Skip as why:
            report.skipped(f"{label}{name} ({why})")
            continue
        if r.problems:
            console = r.lines if os.path.exists(r.console_path) else []
            report.failed(f"{label}{name} ({r.dir})", r.problems + ["| " + line for line in console])
        else:
            report.passed(f"{label}{name}")


# -- the agreement render -------------------------------------------------------
# One input through the same settings (patches.agree) in every host, at each of
# AGREE_RATES: bit-identical to the render of the build machine's own Pd (the
# host of kind "installed"), and a double-precision host's to that of the same
# Pd in single precision (the input is single precision already, so nothing
# may differ).
AGREE_RATES = (44100, 48000)


def reference_host(tables):
    """The build machine's own Pd, whose render the others must match."""
    for h in tables.tested_hosts():
        if kinds.kind_of(h).machine_own:
            return h
    raise ValueError("the hosts table has no host of the build machine's own Pd, whose render the others must match")


def agree_render(tables, host, rate, wavtool, out, fresh):
    """HOST's render at RATE in OUT/agree/RATE/HOST/out.wav, made again when
    FRESH or when the plug-in file or the host changed. Returns the problems."""
    kind = kinds.kind_of(host)
    plug = targets.plugin_folder(tables, host)
    d = os.path.join(out, "agree", str(rate), host.name)
    os.makedirs(d, exist_ok=True)
    stamp = " ".join([kinds.file_digest(os.path.join(plug, os.listdir(plug)[0]))] + kind.command())
    stamp_path = os.path.join(d, "stamp")
    with kinds.Locked(d + ".lock"):
        if not fresh and os.path.exists(stamp_path) and open(stamp_path).read() == stamp \
                and os.path.exists(os.path.join(d, "out.wav")):
            return []
        work = os.path.join(d, "run")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        patches.agree(os.path.join(work, "agree.pd"), os.path.join(work, "in.wav"))
        log = os.path.join(work, "pd.log")
        status = pdrun.run_pd(kind, work, ["agree.pd"], log, 120, plug, ["-r", str(rate)])
        lines = pdrun.console(log)
        problems = pdrun.run_problems(status, lines, 120 * kind.slower(), banners=None)
        if pdrun.BANNER not in lines:
            problems.append("no banner line")
        if not os.path.exists(os.path.join(work, "out.wav")) or not os.path.getsize(os.path.join(work, "out.wav")):
            problems.append("no out.wav")
        if problems:
            return problems + ["| " + line for line in lines[-20:]]
        # Whole files replaced at once: another host's test may be reading them.
        for f in ("out.wav", "pd.log"):
            os.replace(os.path.join(work, f), os.path.join(d, f))
        with open(stamp_path, "w") as f:
            f.write(stamp)
    return []


def agree(tables, host, wavtool, out, report):
    """The agreement case of HOST: its renders, against the reference's and its twin's."""
    ref = reference_host(tables)
    twin = tables.twin(host)
    for rate in AGREE_RATES:
        problems = agree_render(tables, host, rate, wavtool, out, fresh=True)
        if problems:
            report.failed(f"{host.name}: the agreement render at {rate} Hz did not run:", problems)
            continue
        mine = os.path.join(out, "agree", str(rate), host.name, "out.wav")
        if host is ref:
            r = subprocess.run([wavtool, "info", mine], capture_output=True, text=True)
            info = r.stdout.strip()
            f = info.split()
            rms = float(dict(zip(f[0::2], f[1::2])).get("rms", 0))
            report.check(rms > 0.01, f"{host.name}: agreement render at {rate} Hz, {info}" if rms > 0.01
                         else f"{host.name}: agreement render at {rate} Hz is near silent: {info}")
            continue
        for other, what in ((ref, ref.name), (twin, f"{twin.name} (single precision)" if twin else None)):
            if not other:
                continue
            problems = agree_render(tables, other, rate, wavtool, out, fresh=False)
            if problems:
                report.failed(f"{host.name}: the agreement render of {other.name} at {rate} Hz did not run:", problems)
                continue
            compare_renders(wavtool, mine, os.path.join(out, "agree", str(rate), other.name, "out.wav"),
                            f"{host.name}: at {rate} Hz", what, report)


def compare_renders(wavtool, mine, theirs, subject, other, report):
    """A line of REPORT: whether the render MINE (of SUBJECT) is bit for bit
    THEIRS (that of OTHER), with wavtool's account of the difference."""
    r = subprocess.run([wavtool, "cmp", mine, theirs], capture_output=True, text=True)
    line = (r.stdout + r.stderr).strip()
    report.check(r.returncode == 0, f"{subject}, bit-identical to {other}: {line}"
                 if r.returncode == 0 else f"{subject}, not bit-identical to {other}: {line}")


# -- the deken package -----------------------------------------------------------

def dek_path(tables):
    return os.path.join(t.DIST, t.dek_name(tables))


def package_contents(tables, report):
    """Each package holds its targets' files, the help patch, the meta patch
    of this version, the README and the licence, the sources' package the
    source tree and the meta patch; its .dek.sha256 and .dek.txt files are
    right; Pd's package manager offers the tested package to its own
    platforms and to no Mac, the macOS one to Intel and Apple silicon Macs in
    both float sizes and to nothing else, and the sources to nothing; and the
    set passes deken's own rules for an upload (deken_rules)."""
    import hashlib
    import zipfile
    sets = [(d, desc, [x.file for x in targets] + t.LIBRARY_FILES) for d, desc, targets in t.packages(tables)]
    sets.append((t.sources_dek_name(), t.PACKAGE_DESCRIPTION, [t.META_NAME, "LICENSE.txt", "CMakeLists.txt",
                                                               "pd/help/z_varmo~-help.pd", "host/dorva.h"]))
    for dek_name, description, files in sets:
        dek = os.path.join(t.DIST, dek_name)
        with zipfile.ZipFile(dek) as z:
            names = set(z.namelist())
            meta = z.read("z_varmo~/" + t.META_NAME).decode() if "z_varmo~/" + t.META_NAME in names else ""
        missing = [f for f in files if "z_varmo~/" + f not in names]
        version = t.meta_field(meta, "VERSION")
        if version != t.project_version():
            missing.append(f"{t.META_NAME} of version {t.project_version()} (it gives {version})")
        report.check(not missing, f"package {dek_name}: holds {', '.join(files)}" if not missing
                     else f"package {dek_name}: lacks {', '.join(missing)}")
        digest = hashlib.sha256(open(dek, "rb").read()).hexdigest()
        ok = open(dek + ".sha256").read().strip() == digest and \
            open(dek + ".txt").read().rstrip("\n") == f"z_varmo~\t{description}"
        report.check(ok, f"package {dek_name}: the .dek.sha256 and .dek.txt files" if ok
                     else f"package {dek_name}: the .dek.sha256 or .dek.txt file is wrong")
    deken_offers(tables, report)
    deken_rules(tables, report)


def deken_hy_rules(text):
    """The rules of deken's upload, read from its code (deken.hy): the regular
    expression that parses a package's file name with the indices of name,
    version, architectures and extension; the architecture that marks
    sources; the file extensions that make deken call a folder's package
    Sources; and the patterns of a patch's VERSION and DESCRIPTION lines."""
    def find(what, pattern):
        m = re.search(pattern, text, re.S)
        if not m:
            raise ValueError(f"deken.hy: no {what}")
        return m
    m = find("file-name parser", r'\(defn parse-[a-z]+1 \[filename\].*?\(re\.split r"((?:[^"\\]|\\.)*)" filename\)'
                                 r'\s*\[([0-9 ]+)\]\)')
    name_re, fields = m.group(1), [int(x) for x in m.group(2).split()]
    sources = find("sources architecture", r'\(defn source-arch\? \[arch\].*?\(in "([^"]+)" arch\)').group(1)
    exts = re.findall(r'"([^"]+)"', find("source extensions", r'\(test-extensions-under-dir folder \[([^\]]*)\]\)\s*'
                                             r'\[\[[#(\[]*"Sources"').group(1))
    version = find("VERSION pattern", r'\(setv version_pattern \(re\.compile "([^"]+)"\)\)').group(1)
    description = find("DESCRIPTION pattern", r'\(setv description_pattern \(re\.compile "([^"]+)"\)\)').group(1)
    return name_re, fields, sources, exts, version, description


def deken_patch_field(pattern, text):
    """What deken reads with PATTERN from a patch: Pd's statements (ending in
    ";" and a newline), their lines joined, a trailing width (", f N") cut."""
    for statement in text.split(";\n"):
        m = re.match(pattern, re.sub(r"([^\\]), f [0-9]+$", r"\1", " ".join(statement.splitlines())))
        if m and m.group(1):
            return m.group(1).replace("\t", " ").replace("\n", " ")
    return None


def deken_rules(tables, report):
    """The packages of dist/ against deken's own rules, read from Debian 13's
    deken package (deken_hy_rules): every file name parses as z_varmo~ at
    this version; deken's upload finds the sources of that version in the
    set (it stops with "Missing sources" otherwise); the sources' folder
    holds the files from which deken names a package Sources; and deken
    reads this version from each meta patch and the objects file's
    description from the help patch."""
    import glob
    import zipfile
    cache = kinds.cache_dir()
    d = os.path.join(cache, "trixie-deken")
    try:
        kinds.unpack(cache, d, "trixie", ["deken"])
        hy = (glob.glob(os.path.join(d, "usr", "share", "deken", "**", "deken.hy"), recursive=True) + [None])[0]
        if not hy:
            raise ValueError(f"no deken.hy in {d}")
        name_re, fields, sources, exts, version_re, description_re = deken_hy_rules(open(hy).read())
    except (OSError, ValueError, kinds.HostError, subprocess.CalledProcessError) as e:
        report.failed(f"package: deken's rules: {e}")
        return
    deks = [n for n, _, _ in t.packages(tables)] + [t.sources_dek_name()]
    namevers, with_sources = set(), set()
    for dek_name in deks:
        parts = re.split(name_re, dek_name)
        name, version, archs, ext = [parts[i] if i < len(parts) else None for i in fields]
        ok = (name, version, ext) == ("z_varmo~", t.project_version(), "dek")
        report.check(ok, f"deken: {dek_name} is package z_varmo~, version {version}, of {archs}" if ok
                     else f"deken: {dek_name} parses as name {name}, version {version}, extension {ext}")
        namevers.add(f"{name}/{version}")
        if not archs or sources in archs:
            with_sources.add(f"{name}/{version}")
        with zipfile.ZipFile(os.path.join(t.DIST, dek_name)) as z:
            names = z.namelist()
            meta = z.read("z_varmo~/" + t.META_NAME).decode()
            helpfile = "z_varmo~/z_varmo~-help.pd"
            described = deken_patch_field(description_re, z.read(helpfile).decode()) if helpfile in names else None
        read = deken_patch_field(version_re, meta)
        report.check(read == t.project_version(), f"deken: reads the version {read} from {dek_name}'s {t.META_NAME}")
        if sources in (archs or ""):
            code = [n for n in names if os.path.splitext(n)[1] in exts]
            report.check(bool(code), f"deken: {dek_name} holds {len(code)} files of {' '.join(exts)}, "
                         "deken's mark of a package of sources")
        elif helpfile in names:
            report.check(described == t.PACKAGE_DESCRIPTION, f"deken: reads the description of {dek_name}'s help patch "
                         f"as the objects file's: {described}")
    missing = sorted(namevers - with_sources)
    report.check(not missing, f"deken: an upload of the {len(deks)} packages finds the sources of "
                 f"{' '.join(sorted(namevers))} ({open(os.path.join(d, '.ok')).read().split()[-1]})" if not missing
                 else f"deken: an upload of the set stops with \"Missing sources for '{missing[0]}'!\"")


MACS = ("Darwin-amd64-32", "Darwin-arm64-32", "Darwin-amd64-64", "Darwin-arm64-64")


def deken_offers(tables, report):
    """Which platforms Pd's package manager offers each package to, by Pd's own
    code (tests/macos/deken_offers.tcl, with tcl/pd_deken.tcl from the Pd
    source tarball of the newest Pd that a host builds from its source)."""
    import tarfile
    import tempfile
    tarball = max(((h.version, kinds.kind_of(h).tarball()) for h in tables.hosts
                   if isinstance(kinds.kind_of(h), kinds.PdSource)), default=(None, None))[1]
    if not tarball:
        report.failed("package: Pd's package manager: no host builds Pd from its source, whose tcl/pd_deken.tcl it is")
        return
    kinds.deps("need_packages tcl")
    ours = [tag for x in t.packed(tables) for tag in x.deken]
    with tempfile.TemporaryDirectory() as tmp:
        try:
            with tarfile.open(tarball) as tar:
                member = next(m for m in tar.getmembers() if m.name.count("/") == 2
                              and m.name.endswith("/tcl/pd_deken.tcl"))
                with open(os.path.join(tmp, "pd_deken.tcl"), "wb") as f:
                    f.write(tar.extractfile(member).read())
        except (OSError, StopIteration, tarfile.TarError) as e:
            report.failed(f"package: Pd's package manager: no tcl/pd_deken.tcl in {tarball} ({e})")
            return
        for dek_name, _, targets in t.packages(tables) + [(t.sources_dek_name(), None, None)]:
            macos = targets is not None and all(x.system == "darwin" for x in targets)
            own = [] if macos or targets is None else ours
            for platforms, want in ((ours, own), (MACS, list(MACS) if macos else [])):
                r = subprocess.run(["tclsh", os.path.join(t.ROOT, "tests", "macos", "deken_offers.tcl"),
                                    os.path.join(tmp, "pd_deken.tcl"), ",".join(platforms), dek_name],
                                   capture_output=True, text=True)
                got = r.stdout.strip().rpartition(": ")[2]
                shown = " ".join(want) or "none"
                report.check(r.returncode == 0 and got == (",".join(want) or "none"),
                             f"package {dek_name}: of {' '.join(platforms)}, Pd's package manager offers it to "
                             + (shown if got == (",".join(want) or "none") else f"{got}, not {shown}"),
                             r.stderr.splitlines())


def package(tables, host, out, report):
    """HOST loads the object and its help patch from the unpacked package."""
    import zipfile
    kind = kinds.kind_of(host)
    work = os.path.join(out, "package")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with zipfile.ZipFile(dek_path(tables)) as z:
        z.extractall(work)
    ok, lines = pdrun.loads_from(kind, work, "z_varmo~", os.path.join(work, "z_varmo~"), os.path.join(work, "pd.log"))
    report.check(ok, f"{host.name}: loads z_varmo~ and its help patch from the unpacked package" if ok
                 else f"{host.name}: loading from the unpacked package:", lines)


# -- the reliability runs: bad input under ASan, memory under valgrind ----------------

def console_ok(lines, closing):
    """The console holds the banner once, no "couldn't create", and the closing line."""
    problems = pdrun.run_problems(0, lines, 0)
    if f"RELIABILITY: {closing}" not in lines:
        problems.append("the patch did not reach its end")
    return problems


def badinput(kind, plugin_dir, work, env, report):
    """Odd creation arguments and messages never crash Pd, and the object prints
    nothing but its bad-argument line, as many times as patches.badinput says."""
    d = os.path.join(work, "badinput")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    patches.badinput(os.path.join(d, "badinput.pd"), os.path.join(d, "expected-errors.txt"))
    log = os.path.join(d, "console.txt")
    status = pdrun.run_pd(kind, d, ["badinput.pd"], log, 300, plugin_dir, env=env)
    lines = pdrun.console(log)
    problems = [] if status == 0 else [f"Pd exited with status {status}"]
    problems += console_ok(lines, "bad input done")
    bad = re.compile(r"error: \[dorva\] z_varmo~( .*)?: bad control argument: .*")
    allowed = (re.escape(pdrun.BANNER), bad.pattern, re.escape("error: bad arguments for message 'dsp' to object 'z_varmo~'"),
               "REPLY: .*", re.escape("RELIABILITY: bad input done"))
    others = [x for x in lines if not any(re.fullmatch(a, x) for a in allowed)]
    if others:
        problems += ["unexpected console lines:"] + others[:20]
    errors = sum(1 for x in lines if bad.fullmatch(x))
    expected = int(open(os.path.join(d, "expected-errors.txt")).read())
    if errors != expected:
        problems.append(f"bad-argument lines: {errors}, expected {expected}")
    report.check(not problems, f"bad input: {errors} bad-argument lines as expected, no other line, Pd exited 0"
                 if not problems else f"bad input ({log})", problems)


def valgrind(kind, plugin_dir, work, report):
    """The real Pd under valgrind memcheck (patches.valgrind): no memory error,
    and no block that the plug-in obtained left over at exit. Blocks that Pd
    obtains on the plug-in's behalf (the class, interned symbols, the object
    record) are Pd's to keep or release: a loss record is the plug-in's when a
    frame of the plug-in comes before any frame of Pd in its stack."""
    d = os.path.join(work, "valgrind")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    patches.valgrind(os.path.join(d, "valgrind.pd"))
    vglog = os.path.join(d, "memcheck.txt")
    log = os.path.join(d, "console.txt")
    status = pdrun.run_pd(kind, d, ["valgrind.pd"], log, 300, plugin_dir,
                          prefix=["valgrind", "--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=none",
                                  "--num-callers=40", "--error-exitcode=99", f"--log-file={vglog}"])
    problems = [] if status == 0 else [f"Pd under valgrind exited with status {status}"]
    problems += console_ok(pdrun.console(log), "valgrind done")
    text = open(vglog).read() if os.path.exists(vglog) else ""
    summaries = re.findall(r"ERROR SUMMARY: (\d+) errors", text)
    if not summaries or summaries[-1] != "0":
        problems.append(f"valgrind reported {summaries[-1] if summaries else 'no summary of'} errors")
    held, record, decided = [], None, False
    for line in text.splitlines():
        if re.match(r"==\d+== [0-9,]+ .*bytes in [0-9,]+ blocks are", line):
            record, decided = line, False
        elif record and not decided and re.search(r"\(in [^)]*/(puredata|pd)\)", line):
            decided = True
        elif record and not decided and "z_varmo~." in line:
            held.append(record)
            decided = True
        elif re.fullmatch(r"==\d+== ", line):
            record = None
    if held:
        problems += ["blocks of the plug-in left at exit:"] + held
    lost = re.findall(r"definitely lost: ([0-9,]+) bytes in ([0-9,]+) blocks", text)
    lost = f"{lost[-1][0]} bytes in {lost[-1][1]} blocks" if lost else "none"
    report.check(not problems, "valgrind: 0 errors, no block of the plug-in left at exit "
                 f"(definitely lost, all of it Pd's own: {lost})" if not problems else f"valgrind ({vglog})", problems)


# -- the Windows files' builds of the vector code ------------------------------
# The test builds of a Windows target's processor (the ZV_LANE_BUILD option,
# "" for none: the best build the CPU has, picked at load) and the name
# render_hash gives the build forced, with the CPU features it needs.
LANE_BUILDS = (("", None, ()), ("baseline", "baseline", ()), ("avx2", "avx2", ("avx2",)),
               ("avx2_fma", "avx2+fma", ("avx2", "fma")))
NATIVE_RENDER_HASH = os.path.join(ROOT, "build", "tests", "processor", "render_hash")


def cpu_flags():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def render_hash(command, env=None):
    """render_hash's line (its hash, its sample count, the build that ran), or None."""
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                       env=dict(os.environ, **(env or {})), timeout=600)
    line = r.stdout.decode(errors="replace").replace("\r", "").strip()
    return line if r.returncode == 0 and "lane build" in line else None


def lanes(tables, host, out, report):
    """The builds of the vector code in HOST's Windows target under wine on
    this CPU: render_hash and the processor built with the target's toolchain
    as shipped (the best build the CPU has, named as the native build names
    it) and as a test build forcing each AVX build; each run names the build
    that ran and gives the native render hash."""
    kind = kinds.kind_of(host)
    target = tables.target_of(host)
    native = render_hash([NATIVE_RENDER_HASH]) if os.path.exists(NATIVE_RENDER_HASH) else None
    if not native:
        report.failed(f"{host.name}: lanes: the native render_hash ({NATIVE_RENDER_HASH}) did not run")
        return
    expected_hash, native_best = native.split()[0], native.split()[-1]
    flags = cpu_flags()
    for option, name, needs in LANE_BUILDS:
        label = f"{host.name}: lanes: {target.name}'s {'test build of ' + name if option else 'build as shipped'}"
        if not all(n in flags for n in needs):
            report.skipped(f"{label} (this CPU has no {'+'.join(needs)})")
            continue
        d = os.path.join(out, "lanes", target.name, option or "shipped")
        os.makedirs(d, exist_ok=True)
        log_path = os.path.join(d, "build.log")
        with open(log_path, "w") as log:
            ok = subprocess.run(
                ["cmake", "-S", ROOT, "-B", d, "-DCMAKE_BUILD_TYPE=Release", "-DZV_BUILD_TESTS=ON",
                 "-DZV_BUILD_BENCH=OFF", "-DZV_HOST_TESTS=OFF", "-DZV_GTEST_SOURCE_DIR=/usr/src/googletest",
                 f"-DZV_PD_INCLUDE_DIR={kinds.pd_include()}", f"-DZV_LANE_BUILD={option}",
                 f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/toolchains/{target.toolchain}.cmake"],
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode == 0 and \
                subprocess.run(["cmake", "--build", d, "-j2", "--target", "render_hash"], stdout=log,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode == 0
        if not ok:
            report.failed(f"{label}: the build failed (log: {log_path})")
            continue
        # In the prefix's lock, as every run there (each ends the prefix's
        # server); wine now and then fails to start a program at all: up to
        # three tries.
        line = None
        with kinds.Locked(kind.lock()):
            for _ in range(3):
                try:
                    line = render_hash(["wine", os.path.join(d, "tests", "processor", "render_hash.exe")],
                                       kind.env())
                finally:
                    kind.after()
                if line:
                    break
        want = name or native_best
        report.check(bool(line) and line.split()[0] == expected_hash and line.split()[-1] == want,
                     f"{label}: {line or 'no output'}, expected {expected_hash} from the build {want}")
