#!/usr/bin/env python3
"""Writes the reliability patches for batch Pd.

    patches.py valgrind OUT.pd
    patches.py badinput OUT.pd EXPECTED.txt
    patches.py soak OUT.pd INSTANCES SECONDS
    patches.py churn OUT.pd COUNT WARMUP

Each patch runs by itself from loadbang and ends with "pd quit"; what it
must print is told with each one below.
"""
import random
import sys


class Canvas:
    """One Pd canvas: numbered boxes and their connections."""

    def __init__(self, name=None):
        self.name = name
        self.lines = []
        self.count = 0
        self.subs = []

    def box(self, kind, text):
        self.lines.append(f"#X {kind} 10 {10 + 20 * self.count} {text};")
        self.count += 1
        return self.count - 1

    def obj(self, text):
        return self.box("obj", text)

    def msg(self, text):
        return self.box("msg", text)

    def sub(self, name):
        canvas = Canvas(name)
        self.lines.append(canvas)
        self.count += 1
        return canvas

    def connect(self, a, outlet, b, inlet):
        self.lines.append(f"#X connect {a} {outlet} {b} {inlet};")

    def render(self, top=True):
        out = ["#N canvas 0 0 800 600 12;" if top else f"#N canvas 0 0 800 600 {self.name} 0;"]
        conns = []
        for line in self.lines:
            if isinstance(line, Canvas):
                out += line.render(top=False)
                out.append(f"#X restore 400 10 pd {line.name};")
            elif line.startswith("#X connect"):
                conns.append(line)
            else:
                out.append(line)
        return out + conns


def sends(*messages):
    """A message box text sending each (receiver, message) pair."""
    return " ".join(f"\\; {r} {m}" for r, m in messages)


def sequence(top, steps):
    """Runs steps [(delay_ms, message box text)] one after another from loadbang."""
    prev = top.obj("loadbang")
    for delay, text in steps:
        d = top.obj(f"delay {delay}")
        top.connect(prev, 0, d, 0)
        m = top.msg(text)
        top.connect(d, 0, m, 0)
        prev = d
    return prev


def finish(top, last, text, delay=100):
    """After the last step: prints "RELIABILITY: TEXT", then quits."""
    d = top.obj(f"delay {delay}")
    top.connect(last, 0, d, 0)
    t = top.obj("t b b")
    top.connect(d, 0, t, 0)
    m = top.msg(text)
    top.connect(t, 1, m, 0)
    p = top.obj("print RELIABILITY")
    top.connect(m, 0, p, 0)
    q = top.msg(sends(("pd", "quit")))
    top.connect(t, 0, q, 0)


def dsp_restart(block):
    return sends(("zvblock", f"set {block}"), ("pd", "dsp 0"), ("pd", "dsp 1"))


def wired_instances(canvas, args_list):
    """Instances fed by [r zvmsg] and a sine, replies to [print REPLY], with a
    [block~] that [r zvblock] resets."""
    r = canvas.obj("r zvmsg")
    osc = canvas.obj("osc~ 440")
    rb = canvas.obj("r zvblock")
    blk = canvas.obj("block~ 64")
    canvas.connect(rb, 0, blk, 0)
    pr = canvas.obj("print REPLY")
    made = []
    for args in args_list:
        z = canvas.obj(("z_varmo~ " + args).strip())
        canvas.connect(r, 0, z, 0)
        canvas.connect(osc, 0, z, 1)
        canvas.connect(z, 0, pr, 0)
        made.append(z)
    return made


CREATION_ARGS = ["", "48000", "left", "left 48000 right 96000", "0", "-5", "44100.9", "1e+39",
                 "0.5 my_inst", "a//b/ 1e+10", "/x 300", "foo bar baz", "-1e+39 active"]

GOOD_MESSAGES = ["bang", "chunk", "pitch 7", "/z-varmo/pitch 12", "z-varmo/chunk 1000", "left/z-varmo/chunk 500",
                 "active", "active 0", "unk", "chunk 4", "pitch 120", "bang 1 2 3"]
MORE_MESSAGES = ["active 1", "active 0.9", "active -1", "pitch -120", "chunk 30000", "pitch 500", "chunk 0",
                 "chunk -5", "pitch 15200", "active 0", "pitch 1e+39", "chunk -1e+39", "active 1e+39"]
BAD_CONTROL = ["pitch foo", "pitch 1 2", "chunk nan", "pitch inf 1"]


def odd_atoms(top):
    """NaN floats and empty symbols, which a patch file cannot spell, as
    creation arguments (objects in pd-dyn, not wired) and as message
    arguments to zvmsg; the empty symbol also as a selector ("symbol"
    trimmed). Returns the two boxes to bang: NaN's and the empty symbol's."""
    nan = top.obj("expr sqrt(-1)")
    nan_use = top.msg(sends(("pd-dyn", "obj 10 10 z_varmo~ \\$1"), ("pd-dyn", "obj 10 40 z_varmo~ \\$1 left"),
                            ("zvmsg", "pitch \\$1"), ("zvmsg", "active \\$1"), ("zvmsg", "chunk \\$1")))
    top.connect(nan, 0, nan_use, 0)
    empty = top.obj("symbol")
    empty_use = top.msg(sends(("pd-dyn", "obj 10 70 z_varmo~ \\$1"), ("pd-dyn", "obj 10 100 z_varmo~ 48000 \\$1"),
                              ("zvmsg", "chunk \\$1"), ("zvmsg", "active \\$1")))
    top.connect(empty, 0, empty_use, 0)
    trim = top.obj("list trim")
    top.connect(empty, 0, trim, 0)
    to_all = top.obj("s zvmsg")
    top.connect(trim, 0, to_all, 0)
    return nan, empty


def valgrind(path):
    """Every kind of creation argument, audio, every kind of message, DSP
    restarts at other block lengths, instances made and deleted while audio
    runs, then all deleted. Prints "RELIABILITY: valgrind done" at the end."""
    top = Canvas()
    inst = top.sub("inst")
    wired_instances(inst, CREATION_ARGS)
    top.sub("dyn")
    say = lambda ms: sends(*[("zvmsg", m) for m in ms])
    dyn = sends(*[("pd-dyn", f"obj 10 10 z_varmo~ {a}".strip()) for a in CREATION_ARGS])
    nan, empty = odd_atoms(top)
    steps = [
        (0, sends(("pd", "dsp 1"))),
        (50, say(GOOD_MESSAGES + BAD_CONTROL)),
        (10, "bang"),
        (10, "bang"),
        (50, dsp_restart(1024)),
        (50, say(MORE_MESSAGES)),
        (50, dsp_restart(8192)),
        (400, say(["active 1", "pitch 7", "chunk 1000"])),
        (20, dsp_restart(1)),
        (5, dsp_restart(128)),
        (50, say(["active 0"])),
        (5, dyn),
        (50, say(["active 1", "bang"])),
        (20, sends(("pd-dyn", "clear"))),
        (20, dyn + " " + sends(("pd-dyn", "clear"))),
        (50, sends(("pd-inst", "clear"))),
        (50, sends(("pd", "dsp 0"))),
    ]
    last = sequence(top, steps)
    bangs = [i for i, t in enumerate(box_texts(top)) if t == "bang"]
    for b, target in zip(bangs, (nan, empty)):
        top.connect(b, 0, target, 0)
    finish(top, last, "valgrind done")
    write(path, top)


def badinput(path, expected_path):
    """Odd creation arguments (symbols where floats go, empty symbols, a
    thousand arguments, NaN and inf) and odd messages, with audio on. The
    console may hold only the banner, the object's bad-argument lines (their
    exact count goes to EXPECTED), Pd's own refusal of a "dsp" message from
    a patch, the REPLY prints and the closing "RELIABILITY: bad input done"."""
    top = Canvas()
    rnd = random.Random(8)
    thousand = " ".join(rnd.choice(["1", "-1e+39", "1e+39", "foo", "0", "44100.9", "x"]) for _ in range(1000))
    args = ["foo", "foo bar", "1 2 3", "0 0 0", "-1e+39", "1e+39 1e+39", "\\$1", "\\$0-x", thousand, "nan inf"]
    bad = top.sub("bad")
    wired = len(wired_instances(bad, args))
    top.sub("dyn")
    say = lambda ms: sends(*[("zvmsg", m) for m in ms])
    nan, empty = odd_atoms(top)
    thousand_use = top.msg(say(["pitch " + thousand, "active " + thousand, "unk " + thousand]))
    odd = ["float 1", "list a b", "list", "symbol foo", "signal", "set 3", "dsp 1", "active foo", "active 1 2",
           "- 5", "/ 2", "z-varmo/pitch foo", "z-varmo/pitch 1 2 3", "Chunk x", "unk x y z"]
    odd_bad = 2  # the two of them that reach a control with bad arguments
    steps = [
        (0, sends(("pd", "dsp 1"))),
        (10, say(odd + BAD_CONTROL + GOOD_MESSAGES)),
        (10, "bang"),
        (10, "bang"),
        (10, "bang"),
        (10, dsp_restart(8192)),
        (200, say(MORE_MESSAGES + odd)),
        (10, sends(("pd-dyn", "clear"), ("pd-bad", "clear"), ("pd", "dsp 0"))),
    ]
    last = sequence(top, steps)
    texts = box_texts(top)
    bangs = [i for i, t in enumerate(texts) if t == "bang"]
    for b, target in zip(bangs, (nan, empty, thousand_use)):
        top.connect(b, 0, target, 0)
    finish(top, last, "bad input done")
    write(path, top)
    # Each bad control message prints once in every wired object (all have
    # both controls); NaN is a float and sets the cells; "chunk" with the
    # empty symbol and "pitch" with a thousand arguments are bad.
    lines = wired * (odd_bad + len(BAD_CONTROL) + 1 + 1 + odd_bad)
    with open(expected_path, "w") as f:
        f.write(f"{lines}\n")


def soak(path, instances, seconds):
    """INSTANCES objects with audio for SECONDS, each output into a
    [zv_probe~]; every 5 ms (about 3.4 blocks) one object picked at random
    gets a random control message: values in and far out of range, NaN,
    bypass switches, listings. At the end the probes print their totals
    ("PROBE: samples ...") and the patch "RELIABILITY: soak done"."""
    top = Canvas()
    inst = top.sub("soak")
    osc = inst.obj("osc~ 441")
    noise = inst.obj("noise~")
    mix = inst.obj("+~")
    inst.connect(osc, 0, mix, 0)
    inst.connect(noise, 0, mix, 1)
    probes = []
    for i in range(instances):
        r = inst.obj(f"r zv{i}")
        z = inst.obj(f"z_varmo~ i{i % 10}" if i % 3 else "z_varmo~")
        p = inst.obj("zv_probe~")
        inst.connect(r, 0, z, 0)
        inst.connect(mix, 0, z, 1)
        inst.connect(z, 1, p, 0)
        probes.append(p)
    rp = inst.obj("r zvprobe")
    inst.connect(rp, 0, probes[0], 0)

    # The message generator: every 5 ms, an object, a kind and a value.
    lb = top.obj("loadbang")
    on = top.msg(sends(("pd", "dsp 1")))
    top.connect(lb, 0, on, 0)
    metro = top.obj("metro 5")
    top.connect(lb, 0, metro, 0)
    tr = top.obj("t b b b")
    top.connect(metro, 0, tr, 0)
    which = top.obj(f"random {instances}")
    top.connect(tr, 2, which, 0)
    keep = top.obj("s zvwhich")
    top.connect(which, 0, keep, 0)
    value = top.obj("random 1000")
    top.connect(tr, 1, value, 0)
    vkeep = top.obj("s zvvalue")
    top.connect(value, 0, vkeep, 0)
    kind = top.obj("random 10")
    top.connect(tr, 0, kind, 0)
    sel = top.obj("sel 0 1 2 3 4 5 6 7 8")
    top.connect(kind, 0, sel, 0)
    # Each kind: the object's number and the scaled value packed, then sent.
    # ("\$f1" as Pd writes it in a file.)
    kinds = [
        ("pitch", r"expr \$f1 * 0.4 - 200"),        # -200 .. 200
        ("chunk", r"expr \$f1 * 20"),               # 0 .. 20000
        ("active", r"expr \$f1 % 2"),               # on and off
        ("chunk", r"expr \$f1 / 300 - 1"),          # -1 .. 2.3: W of 0 and below
        ("bang", None),                           # a listing
        ("pitch", r"expr \$f1 * 1000 - 500000"),    # far out of range
        ("active", r"expr \$f1 - 500"),             # odd values
        ("pitch", "expr sqrt(-1)"),               # NaN
        ("z-varmo/chunk", r"expr \$f1 * 40"),       # beyond the delay limit
        ("pitch", r"expr \$f1 / 100 - 5"),          # small transpositions
    ]
    for k, (selector, scale) in enumerate(kinds):
        src, outlet = sel, k  # outlet 9 of [sel] takes what matched none: kind 9
        w = top.obj("v zvw")
        rw = top.obj("r zvwhich")
        top.connect(rw, 0, w, 0)
        # Right to left: the value into pack's cold inlet, then the object's
        # number into its hot one.
        t = top.obj("t b b")
        top.connect(src, outlet, t, 0)
        fetch = top.obj("f")
        top.connect(t, 1, fetch, 0)
        rv = top.obj("r zvvalue")
        top.connect(rv, 0, fetch, 1)
        if scale:
            ex = top.obj(scale)
            top.connect(fetch, 0, ex, 0)
            last = ex
        else:
            last = fetch
        pk = top.obj("pack 0 0")
        wv = top.obj("v zvw")
        top.connect(t, 0, wv, 0)
        top.connect(wv, 0, pk, 0)
        top.connect(last, 0, pk, 1)
        m = top.msg(f"\\; zv\\$1 {selector}" + ("" if selector == "bang" else " \\$2"))
        top.connect(pk, 0, m, 0)
    d = top.obj(f"delay {int(seconds * 1000)}")
    top.connect(lb, 0, d, 0)
    t = top.obj("t b b b")
    top.connect(d, 0, t, 0)
    stop = top.msg("stop")
    top.connect(t, 2, stop, 0)
    top.connect(stop, 0, metro, 0)
    probe = top.msg(sends(("zvprobe", "bang")))
    top.connect(t, 1, probe, 0)
    finish(top, t, "soak done", delay=0)
    write(path, top)


def churn(path, count, warmup):
    """Objects made and deleted one after another by dynamic patching while
    audio runs (each change rebuilds the DSP chain): WARMUP of them, then
    "RELIABILITY: churn start", a second of wall-clock time for the
    resident memory to be read, COUNT more, "RELIABILITY: churn end",
    another second, and "RELIABILITY: churn done". Run without -batch so
    that the seconds are real."""
    top = Canvas()
    top.sub("churn")
    kinds = ["", "48000", "left", "left 48000", "i3", "44100.9 right"]
    lb = top.obj("loadbang")
    on = top.msg(sends(("pd", "dsp 1")))
    top.connect(lb, 0, on, 0)

    def loop(after, n):
        """Makes and deletes n objects when `after` bangs; returns the box that bangs when done."""
        t = top.obj("t b b")
        top.connect(after, 0, t, 0)
        count_box = top.msg(str(n))
        top.connect(t, 1, count_box, 0)
        until = top.obj("until")
        top.connect(count_box, 0, until, 0)
        f = top.obj("f")
        plus = top.obj("+ 1")
        top.connect(until, 0, f, 0)
        top.connect(f, 0, plus, 0)
        top.connect(plus, 0, f, 1)
        mod = top.obj(f"mod {len(kinds)}")
        top.connect(f, 0, mod, 0)
        sel = top.obj("sel " + " ".join(str(i) for i in range(len(kinds) - 1)))
        top.connect(mod, 0, sel, 0)
        for i, k in enumerate(kinds):
            m = top.msg(sends(("pd-churn", f"obj 10 10 z_varmo~ {k}".strip()), ("pd-churn", "clear")))
            top.connect(sel, i, m, 0)
        # How many were made, kept aside for the closing line.
        made = top.obj("f")
        top.connect(plus, 0, made, 1)
        return t, made

    d0 = top.obj("delay 200")
    top.connect(lb, 0, d0, 0)
    first, _ = loop(d0, warmup)
    start = top.msg("churn start")
    top.connect(first, 0, start, 0)
    pr = top.obj("print RELIABILITY")
    top.connect(start, 0, pr, 0)
    d1 = top.obj("delay 1000")
    top.connect(first, 0, d1, 0)
    second, made = loop(d1, count)
    top.connect(second, 0, made, 0)
    end = top.msg("churn end \\$1")
    top.connect(made, 0, end, 0)
    top.connect(end, 0, pr, 0)
    d2 = top.obj("delay 1000")
    top.connect(second, 0, d2, 0)
    finish(top, d2, "churn done", delay=0)
    write(path, top)


def box_texts(canvas):
    texts = []
    for line in canvas.lines:
        if isinstance(line, Canvas):
            texts.append(None)
        elif not line.startswith("#X connect"):
            texts.append(line.split(" ", 4)[4][:-1])
    return texts


def write(path, canvas):
    with open(path, "w") as f:
        f.write("\n".join(canvas.render()) + "\n")


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "valgrind":
        valgrind(sys.argv[2])
    elif kind == "badinput":
        badinput(sys.argv[2], sys.argv[3])
    elif kind == "soak":
        soak(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    elif kind == "churn":
        churn(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit(f"unknown patch kind {kind}")
