#!/usr/bin/env python3
"""The patches that the tests write themselves, for batch Pd.

    patches.py valgrind OUT.pd
    patches.py badinput OUT.pd EXPECTED.txt
    patches.py soak OUT.pd INSTANCES SECONDS
    patches.py churn OUT.pd COUNT WARMUP
    patches.py multichannel OUT.pd COUNT...
    patches.py agree OUT.pd IN.wav
    patches.py subnormal OUT.pd IN.wav

Each patch runs by itself from loadbang and ends with "pd quit"; what it
must print or record is told with each one below.
"""
import argparse
import math
import os
import random
import struct
import sys


class Canvas:
    """One Pd canvas: numbered boxes and their connections."""

    def __init__(self, name=None):
        self.name = name
        self.lines = []
        self.count = 0
        self.subs = []

    def box(self, kind, text, at=None):
        x, y = at or (10, 10 + 20 * self.count)
        self.lines.append(f"#X {kind} {x} {y} {text};")
        self.count += 1
        return self.count - 1

    def obj(self, text, at=None):
        return self.box("obj", text, at)

    def msg(self, text, at=None):
        return self.box("msg", text, at)

    def sub(self, name):
        canvas = Canvas(name)
        self.lines.append(canvas)
        self.count += 1
        return canvas

    def connect(self, a, outlet, b, inlet):
        self.lines.append(f"#X connect {a} {outlet} {b} {inlet};")

    def render(self, top=True, size=(800, 600)):
        out = [f"#N canvas 0 0 {size[0]} {size[1]} 12;" if top else f"#N canvas 0 0 800 600 {self.name} 0;"]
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


def write(path, canvas, size=(800, 600)):
    with open(path, "w") as f:
        f.write("\n".join(canvas.render(size=size)) + "\n")


MULTICHANNEL_FRAMES = 19600


def multichannel(path, counts):
    """One [z_varmo~] driven by a multichannel signal of noise, made with
    [snake~ in], beside one single-channel [z_varmo~] per channel fed that
    channel's noise; every output recorded. One phase of 450 ms per COUNT,
    recorded for its first 19600 frames (a little less than the phase at
    44.1 kHz). Between phases audio stops, the object's input moves to the
    next count's [snake~ in], each channel the object gains gets a new
    single-channel object (the object's new channels start afresh), the
    controls are sent again, and audio starts again. In every phase: a new
    pitch at 50 ms, active 0 at 100 ms, active 1 at 250 ms. The recordings
    are mc-P-C.wav (channel C in phase P, through the object) and
    ref-P-C.wav (its single-channel object). The patch's own name (the
    canvas pd-NAME that the messages edit) is that of PATH."""
    canvas = os.path.basename(path)
    top = Canvas()
    pitches = (70, -50, 120, 35)
    phases, most = len(counts), max(counts)
    lb = top.obj("loadbang", (10, 10))
    rzv = top.obj("r zv", (10, 40))
    sf = top.obj("soundfiler", (10, 70))
    src = [top.obj("noise~", (100 + 60 * c, 100)) for c in range(most)]
    snake = []
    for p in range(phases):
        snake.append(top.obj(f"snake~ in {counts[p]}", (100 + 120 * p, 150)))
        for c in range(counts[p]):
            top.connect(src[c], 0, snake[p], c)
    multi = top.obj("z_varmo~", (10, 200))
    top.connect(rzv, 0, multi, 0)
    top.connect(snake[0], 0, multi, 1)
    out = top.obj(f"snake~ out {most}", (10, 250))
    top.connect(multi, 1, out, 0)
    cur, made = {}, {}
    for c in range(counts[0]):
        cur[c], made[c] = top.obj("z_varmo~", (100 + 80 * c, 200)), False
        top.connect(rzv, 0, cur[c], 0)
        top.connect(src[c], 0, cur[c], 1)
    rec_ref, writes = {}, []
    for p in range(phases):
        rec = top.obj(f"r rec-{p}", (10 + 200 * p, 300))
        for c in range(counts[p]):
            at = (10 + 200 * p, 330 + 30 * c)
            top.obj(f"table mc-{p}-{c} {MULTICHANNEL_FRAMES}", at)
            top.obj(f"table ref-{p}-{c} {MULTICHANNEL_FRAMES}", at)
            w = top.obj(f"tabwrite~ mc-{p}-{c}", at)
            top.connect(out, c, w, 0)
            top.connect(rec, 0, w, 0)
            rec_ref[p, c] = top.obj(f"tabwrite~ ref-{p}-{c}", at)
            top.connect(rec, 0, rec_ref[p, c], 0)
            writes += [f"write -bytes 4 mc-{p}-{c}.wav mc-{p}-{c}", f"write -bytes 4 ref-{p}-{c}.wav ref-{p}-{c}"]

    def event(ms, text):
        """TEXT, MS after the load."""
        d = top.obj(f"delay {ms}", (600, 10 + 2 * top.count))
        top.connect(lb, 0, d, 0)
        m = top.msg(text, (700, 10 + 2 * top.count))
        top.connect(d, 0, m, 0)

    # Objects made by a message are numbered after every object of the file:
    # the events' delays and messages, then the last delay, trigger and two
    # messages.
    following = top.count + 8 * phases + 4
    previous = 0
    for p in range(phases):
        if p == 0:
            text = "\\; pd dsp 1"
        else:
            edit = f"\\; pd-{canvas}"
            text = (f"\\; pd dsp 0 {edit} disconnect {snake[p - 1]} 0 {multi} 1"
                    f" {edit} connect {snake[p]} 0 {multi} 1")
            for c in range(counts[p - 1], counts[p]):
                cur[c], made[c] = following, True
                following += 1
                text += (f" {edit} obj {100 + 80 * c} {250 + 30 * p} z_varmo~"
                         f" {edit} connect {rzv} 0 {cur[c]} 0 {edit} connect {src[c]} 0 {cur[c]} 1")
            text += " \\; pd dsp 1"
        for c in range(counts[p]):
            if made[c]:
                text += f" \\; pd-{canvas} connect {cur[c]} 1 {rec_ref[p, c]} 0"
            else:
                top.connect(cur[c], 1, rec_ref[p, c], 0)
        event(450 * p, f"{text} \\; zv chunk 1500 \\; zv pitch {previous} \\; rec-{p} bang")
        previous = pitches[p % 4]
        event(450 * p + 50, f"\\; zv pitch {previous}")
        event(450 * p + 100, "\\; zv active 0")
        event(450 * p + 250, "\\; zv active 1")
    d = top.obj(f"delay {450 * phases + 20}", (600, 5))
    top.connect(lb, 0, d, 0)
    t = top.obj("t b b", (600, 35))
    top.connect(d, 0, t, 0)
    w = top.msg(" \\, ".join(writes), (700, 35))
    top.connect(t, 1, w, 0)
    top.connect(w, 0, sf, 0)
    q = top.msg("\\; pd quit", (700, 5))
    top.connect(t, 0, q, 0)
    assert top.count == following - sum(max(0, counts[p] - counts[p - 1]) for p in range(1, phases))
    write(path, top, size=(1200, 800))


def played(top, controls, events):
    """The start of a patch that plays a file through the object: from
    loadbang in.wav is read into the table src, the message CONTROLS goes to
    a [z_varmo~], audio starts and [tabplay~ src] plays into the object; each
    (ms, message) of EVENTS goes to the object that long after. Returns the
    trigger, whose outlet 0 bangs once audio has started, and the object."""
    lb = top.obj("loadbang", (10, 10))
    tr = top.obj("t b b b b", (10, 40))
    rd = top.msg("read -resize in.wav src", (300, 70))
    sf = top.obj("soundfiler", (300, 100))
    top.obj("table src", (600, 10))
    init = top.msg(controls, (200, 130))
    dsp = top.msg("\\; pd dsp 1", (100, 70))
    play = top.obj("tabplay~ src", (300, 300))
    zv = top.obj("z_varmo~", (100, 400))
    for a, o, b, i in ((lb, 0, tr, 0), (tr, 3, rd, 0), (rd, 0, sf, 0), (tr, 2, init, 0), (init, 0, zv, 0),
                       (tr, 1, dsp, 0), (tr, 0, play, 0), (play, 0, zv, 1)):
        top.connect(a, o, b, i)
    for k, (at, text) in enumerate(events):
        d = top.obj(f"del {at}", (400 + 120 * k, 130))
        m = top.msg(text, (400 + 120 * k, 160))
        top.connect(tr, 0, d, 0)
        top.connect(d, 0, m, 0)
        top.connect(m, 0, zv, 0)
    return tr, zv


def recorded(top, tr, zv, ms):
    """The end of a patch that PLAYED starts: the object's output recorded
    into the table out from the trigger TR's bang, written into out.wav MS
    later, then Pd quits."""
    rec = top.obj("tabwrite~ out", (100, 450))
    top.connect(tr, 0, rec, 0)
    top.connect(zv, 1, rec, 0)
    wd = top.obj(f"del {ms}", (10, 500))
    wr = top.msg("write -bytes 4 out.wav out", (10, 530))
    sf2 = top.obj("soundfiler", (10, 560))
    q = top.msg("\\; pd quit", (10, 600))
    for a, b in ((tr, wd), (wd, wr), (wr, sf2), (sf2, q)):
        top.connect(a, 0, b, 0)


def page(path, frames, pitch, chunk):
    """The page's render in a Pd: in.wav (FRAMES samples at 44.1 kHz) played
    from its first sample through [z_varmo~] set to PITCH and CHUNK before
    audio starts, as the page's AudioWorklet plays it; the output recorded
    into out.wav."""
    top = Canvas()
    top.obj(f"table out {frames}", (600, 40))
    tr, zv = played(top, f"pitch {pitch} \\, chunk {chunk}", ())
    recorded(top, tr, zv, frames * 1000 // 44100 + 100)
    write(path, top, size=(800, 700))


def agree(path, input_path):
    """The agreement render: a deterministic two-second input (a sweep and a
    noise burst, written to INPUT_PATH bit for bit the same every time) played
    through [z_varmo~] while the patch changes pitch and chunk, bypasses and
    re-enables it with the crossfade; the output recorded into out.wav. The
    object takes the host's rate at its first DSP start."""
    top = Canvas()
    top.obj("table out 88200", (600, 40))
    tr, zv = played(top, "chunk 2048 \\, pitch 7",
                    ((400, "pitch -60"), (800, "chunk 500 \\, pitch 35"), (1000, "active 0"), (1250, "active 1"),
                     (1400, "pitch 120 \\, chunk 300"), (1700, "pitch -120 \\, chunk 9000")))
    recorded(top, tr, zv, 2050)
    write(path, top, size=(1200, 700))
    n, rate = 88200, 44100
    samples, seed = [], 12345
    for i in range(n):
        t = i / rate
        x = 0.4 * math.sin(2 * math.pi * (110 * t + 400 * t * t))   # sweep from 110 Hz up
        seed = (seed * 1103515245 + 12345) & 0x7fffffff
        if 0.6 <= t < 0.9:                                          # a noise burst
            x += 0.3 * (seed / 0x40000000 - 1.0)
        samples.append(x)
    write_wav(input_path, samples, rate)


def write_wav(path, samples, rate):
    """SAMPLES as a mono 32-bit float WAV file at RATE."""
    data = struct.pack(f"<{len(samples)}f", *samples)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


SUBNORMAL_RATE = 44100
SUBNORMAL_FRAMES = 39690  # 900 ms at 44.1 kHz


def subnormal(path, input_path):
    """Subnormal noise (every sample a subnormal float, written to INPUT_PATH)
    through one [z_varmo~] at chunk 2048 and pitch 70: active from the start,
    active 0 at 300 ms, active 1 at 500 ms, quitting after SUBNORMAL_FRAMES.
    The last output sample of every block is printed as "SAMPLE: x" by
    [snapshot~], which copies it: Pd's arithmetic may take a subnormal for 0
    and [tabwrite~] stores one as 0. While active and out of a fade the delay
    line holds zeros only, so the output is 0; bypassed, the input passes
    through as it is."""
    top = Canvas()
    tr, zv = played(top, "chunk 2048 \\, pitch 70", ((300, "active 0"), (500, "active 1")))
    tick = top.obj("bang~", (300, 400))
    snap = top.obj("snapshot~", (100, 430))
    pr = top.obj("print SAMPLE", (100, 460))
    for a, o, b, i in ((zv, 1, snap, 0), (tick, 0, snap, 0), (snap, 0, pr, 0)):
        top.connect(a, o, b, i)
    wd = top.obj(f"del {SUBNORMAL_FRAMES * 1000 // SUBNORMAL_RATE}", (10, 500))
    q = top.msg("\\; pd dsp 0 \\; pd quit", (10, 530))
    top.connect(tr, 0, wd, 0)
    top.connect(wd, 0, q, 0)
    write(path, top, size=(1000, 700))
    rng = random.Random(28)
    # Subnormal floats: a zero exponent, a non-zero fraction, either sign.
    words = [rng.randrange(1, 1 << 23) | (rng.randrange(2) << 31) for _ in range(SUBNORMAL_FRAMES + 4410)]
    write_wav(input_path, [struct.unpack("<f", struct.pack("<I", w))[0] for w in words], SUBNORMAL_RATE)


def main(argv):
    ap = argparse.ArgumentParser(prog="patches.py", description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="kind", required=True)
    for name, args in (("valgrind", ()), ("badinput", ("expected",)), ("soak", ("instances", "seconds")),
                       ("churn", ("count", "warmup")), ("agree", ("input",)), ("subnormal", ("input",))):
        p = sub.add_parser(name)
        p.add_argument("out")
        for a in args:
            p.add_argument(a, type={"instances": int, "seconds": float, "count": int, "warmup": int}.get(a, str))
    sub.add_parser("multichannel").add_argument("out")
    sub.choices["multichannel"].add_argument("counts", type=int, nargs="+")
    a = ap.parse_args(argv)
    if a.kind == "valgrind":
        valgrind(a.out)
    elif a.kind == "badinput":
        badinput(a.out, a.expected)
    elif a.kind == "soak":
        soak(a.out, a.instances, a.seconds)
    elif a.kind == "churn":
        churn(a.out, a.count, a.warmup)
    elif a.kind == "multichannel":
        multichannel(a.out, a.counts)
    elif a.kind == "subnormal":
        subnormal(a.out, a.input)
    else:
        agree(a.out, a.input)


if __name__ == "__main__":
    main(sys.argv[1:])
