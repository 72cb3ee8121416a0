"""The help patch read as Pd lays it out, at Pd's default zoom: every
canvas window must fit SCREEN (so each opens whole on a small screen) and
every box must lie inside its window, below the menu bar; no cord may run across a box other than its two ends, and
every number in a comment or a message must read back as written (Pd turns
"1." into "1" and "1e30" into "1e+30" when it parses a patch).

Box sizes follow Pd's own text layout (g_rtext.c): a box is as wide as its
longest line plus 4 pixels and as tall as its lines plus 5; a line breaks
at a space before the box's width in characters (its ", f N", or 60 when
it has none). A character is taken as the font's nominal cell (7 x 16 at
size 12, Pd's sys_fontspec): Pd's GUI picks the largest font whose measured
cell fits that, so no real box is larger. Text is measured as Pd shows it,
one space between atoms, and a semicolon in a message box ends its line."""
import re
import struct

SCREEN = (900, 800)
# A canvas window's size, as the patch file gives it, includes its menu bar
# (in Pd's GUI on Linux, measured with Tk 8.6 under Xvfb: 34 pixels), so
# only the rest shows the canvas.
MENU_BAR = 34
# Pd's nominal font cells (size: width, height), s_main.c.
FONTS = {8: (5, 11), 10: (6, 13), 12: (7, 16), 16: (10, 19), 24: (14, 29), 36: (22, 44)}
IOWIDTH, IOMIDDLE = 7, 3

# Inlets and outlets of the classes the help patch uses, as (inlets, outlets);
# a function of the arguments where they decide.
IO = {
    "loadbang": (0, 1), "metro": (2, 1), "f": (2, 1), "float": (2, 1), "+": (2, 1), "mod": (2, 1),
    "list": (2, 1), "mtof": (1, 1), "phasor~": (2, 1), "-~": (2, 1), "lop~": (2, 1), "*~": (2, 1),
    "vline~": (3, 1), "line~": (2, 1), "print": (1, 0), "spigot": (2, 1), "osc~": (2, 1),
    "z_varmo~": (2, 2), "s": (1, 0), "send": (1, 0), "r": (0, 1), "receive": (0, 1), "del": (2, 1),
    "delay": (2, 1), "inlet": (0, 1), "inlet~": (0, 1), "outlet": (1, 0), "outlet~": (1, 0),
    "tabplay~": (1, 2), "tabwrite~": (1, 0), "tabread": (1, 1), "delread~": (2, 1),
    "tgl": (1, 1), "hsl": (1, 1), "nbx": (1, 1), "cnv": (0, 0),
}


def _io(cls, args):
    if cls in ("t", "trigger"):
        return 1, max(1, len(args))
    if cls in ("route", "sel", "select"):
        return (2 if len(args) == 1 else 1), len(args) + 1
    if cls == "dac~":
        return max(1, len(args)) if args else 2, 0
    if cls == "list" and args and args[0] == "store":
        return 2, 2
    if cls == "array" and args and args[0] == "define":
        return 1, 1
    if cls == "snake~" and args:
        n = int(args[1]) if len(args) > 1 and args[1].isdigit() else 2
        return (n, 1) if args[0] == "in" else (1, n)
    return IO.get(cls)


def statements(text):
    """Pd's statements: split at each ';' that ends a line and is not escaped."""
    out = []
    for part in re.split(r"(?<!\\);\n", text):
        if part.strip():
            out.append(part.replace("\n", " ").strip())
    return out


def atoms(statement):
    """The atoms of a statement; an escaped ',' or ';' stays one atom."""
    return re.findall(r"(?:\\.|[^\s\\])+", statement)


class Box:
    def __init__(self, kind, x, y, words, width=None, font=12):
        self.kind, self.x, self.y, self.words, self.width_spec = kind, x, y, words, width
        self.cls = words[0] if kind == "obj" and words else None
        self.font = font
        self.w, self.h = self._size()
        self.nin, self.nout = self._io()

    def display(self):
        """The text as Pd shows it: escapes gone, a line break after a semicolon of a message."""
        shown = []
        for w in self.words:
            t = re.sub(r"\\(.)", r"\1", w)
            shown.append(t + ("\n" if self.kind == "msg" and t == ";" else " "))
        return "".join(shown).rstrip(" ").replace(" \n", "\n").replace("\n ", "\n")

    def lines(self):
        limit = self.width_spec or 60
        out = []
        for para in self.display().split("\n"):
            while len(para) > limit:
                cut = para.rfind(" ", 0, limit + 1)
                if cut <= 0:
                    out.append(para[:limit])
                    para = para[limit:]
                else:
                    out.append(para[:cut])
                    para = para[cut + 1:]
            out.append(para)
        return out or [""]

    def _size(self):
        cw, ch = FONTS[self.font]
        w = self.words
        if self.kind in ("obj", "msg", "text") and not (self.kind == "obj" and w and w[0] in IEM):
            lines = self.lines()
            cols = self.width_spec or max(len(x) for x in lines)
            if self.kind != "text":
                cols = max(cols, 3)
            return cols * cw + 4, len(lines) * ch + 5
        if self.kind == "floatatom":
            return max(1, int(w[0])) * cw + 4 + cw, ch + 5
        return IEM[w[0]](w[1:], cw, ch)

    def _io(self):
        if self.kind == "msg":
            return 1, 1
        if self.kind == "floatatom":
            return 1, 1
        if self.kind == "text":
            return 0, 0
        if self.kind == "pd":
            return self.pd_io
        io = _io(self.cls, self.words[1:])
        if io is None:
            raise ValueError(f"the layout check does not know the inlets of [{' '.join(self.words)}]")
        return io

    def inlet_x(self, n):
        count = self.nin
        return self.x + ((self.w - IOWIDTH) * n // (count - 1) if count > 1 else 0)

    def outlet_x(self, n):
        count = self.nout
        return self.x + ((self.w - IOWIDTH) * n // (count - 1) if count > 1 else 0)

    def __repr__(self):
        return f"[{' '.join(self.words)[:40]}] at {self.x} {self.y}"


# The IEM GUIs: their drawn size from their arguments (a label beside one
# counts: labels are placed by offsets and can stick out).
def _tgl(a, cw, ch):
    size = int(float(a[0]))
    return _with_label(size, size, a, 4, 5, cw)


def _hsl(a, cw, ch):
    # The knob may stand 3 pixels out at either end.
    return _with_label(int(float(a[0])) + 6, int(float(a[1])), a, 8, 9, cw)


def _nbx(a, cw, ch):
    # g_numbox.c: a digit is 31/36 of the font size wide, plus the triangle.
    digits, height, fs = int(float(a[0])), int(float(a[1])), int(float(a[12]))
    return _with_label(fs * 31 * digits // 36 + height // 2 + 4, height, a, 8, 9, cw)


def _cnv(a, cw, ch):
    return int(float(a[1])), int(float(a[2]))


def _with_label(w, h, a, label_at, offset_at, cw):
    label = a[label_at] if len(a) > label_at else "empty"
    if label not in ("empty", "-"):
        dx, dy = int(float(a[offset_at])), int(float(a[offset_at + 1]))
        fs = int(float(a[offset_at + 3]))
        lw = len(re.sub(r"\\(.)", r"\1", label)) * FONTS.get(fs, (fs * 7 // 12 + 1, fs + 4))[0]
        w = max(w, dx + lw)
        h = max(h, dy + FONTS.get(fs, (0, fs + 4))[1] // 2)
    return w, h


IEM = {"tgl": _tgl, "hsl": _hsl, "nbx": _nbx, "cnv": _cnv}


class Canvas:
    def __init__(self, name, x, y, w, h, font):
        self.name, self.x, self.y, self.w, self.h, self.font = name, x, y, w, h, font
        self.boxes, self.cords = [], []


def parse(text):
    """The canvases of a patch, the main one first: each with its boxes, in
    Pd's numbering, and its cords (source, outlet, sink, inlet)."""
    stack, done = [], []
    for st in statements(text):
        a = atoms(st)
        if a[:2] == ["#N", "canvas"]:
            if not stack:
                stack.append(Canvas("main", *(int(x) for x in a[2:7])))
            else:
                stack.append(Canvas(a[6], *(int(x) for x in a[2:6]), stack[0].font))
            continue
        c = stack[-1]
        if a[:2] == ["#X", "restore"]:
            done.append(stack.pop())
            parent = stack[-1]
            b = Box.__new__(Box)
            b.kind, b.x, b.y, b.words, b.width_spec, b.cls, b.font = "pd", int(a[2]), int(a[3]), a[4:], None, "pd", c.font
            b.w, b.h = _obj_size(a[4:], c.font)
            ins = sum(1 for x in c.boxes if x.cls in ("inlet", "inlet~"))
            outs = sum(1 for x in c.boxes if x.cls in ("outlet", "outlet~"))
            b.nin, b.nout = ins, outs
            parent.boxes.append(b)
            continue
        if a[:2] == ["#X", "connect"]:
            c.cords.append(tuple(int(x) for x in a[2:6]))
            continue
        if a[0] == "#X" and a[1] in ("obj", "msg", "text", "floatatom", "symbolatom", "listbox"):
            width = None
            m = re.fullmatch(r"(.*?)\s*(?<!\\), f (\d+)", st)
            if m:
                st, width = m.group(1), int(m.group(2))
                a = atoms(st)
            words = a[4:]
            kind = "floatatom" if a[1] in ("floatatom", "symbolatom", "listbox") else a[1]
            c.boxes.append(Box(kind, int(a[2]), int(a[3]), words, width, c.font))
            continue
        if a[0] == "#X" and a[1] in ("coords", "declare", "f"):
            continue
        if a[0] == "#A":
            continue
        raise ValueError(f"the layout check does not read: {st[:60]}")
    done.append(stack.pop())
    return [done[-1]] + done[:-1]


def _obj_size(words, font):
    b = Box.__new__(Box)
    b.kind, b.words, b.width_spec, b.font = "obj", words, None, font
    return Box._size(b)


def _crosses(p, q, box):
    """Whether the segment P-Q passes through the inside of BOX (its edges
    shrunk by 2 pixels, so that a cord may touch a box's corner)."""
    x0, y0, x1, y1 = box.x + 2, box.y + 2, box.x + box.w - 2, box.y + box.h - 2
    if x1 <= x0 or y1 <= y0:
        return False
    # Liang-Barsky clipping of the segment against the rectangle.
    t0, t1 = 0.0, 1.0
    dx, dy = q[0] - p[0], q[1] - p[1]
    for pp, qq in ((-dx, p[0] - x0), (dx, x1 - p[0]), (-dy, p[1] - y0), (dy, y1 - p[1])):
        if pp == 0:
            if qq < 0:
                return False
        else:
            t = qq / pp
            if pp < 0:
                t0 = max(t0, t)
            else:
                t1 = min(t1, t)
            if t0 > t1:
                return False
    return t1 - t0 > 1e-9


def pd_float_text(word):
    """What Pd shows for WORD after parsing it: a number comes back in %g of
    a float, anything else as it is."""
    if not re.fullmatch(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", word):
        return word
    v = struct.unpack("f", struct.pack("f", float(word)))[0]
    return f"{v:g}"


def problems(text, screen=SCREEN):
    out = []
    for c in parse(text):
        where = f"canvas {c.name}"
        if c.w > screen[0] or c.h > screen[1]:
            out.append(f"{where} is {c.w} x {c.h}, larger than {screen[0]} x {screen[1]}")
        for b in c.boxes:
            if b.kind == "text" and any(re.search(r"(?<!\\);", w) for w in b.words):
                out.append(f"{where}: {b} holds a semicolon, which ends Pd's statement there")
            if b.x < 0 or b.y < 0 or b.x + b.w > c.w or b.y + b.h > c.h - MENU_BAR:
                out.append(f"{where}: {b} ({b.w} x {b.h}) is not inside the {c.w} x {c.h - MENU_BAR} canvas "
                           f"of its {c.w} x {c.h} window")
            if b.kind in ("text", "msg"):
                for word in b.words:
                    shown = pd_float_text(word)
                    if shown != word:
                        out.append(f"{where}: {b} shows '{word}' as '{shown}'")
        for i, a in enumerate(c.boxes):
            for b in c.boxes[i + 1:]:
                if a.x < b.x + b.w and b.x < a.x + a.w and a.y < b.y + b.h and b.y < a.y + a.h:
                    out.append(f"{where}: {a} and {b} overlap")
        for src, outlet, sink, inlet in c.cords:
            a, z = c.boxes[src], c.boxes[sink]
            p = (a.outlet_x(outlet) + IOMIDDLE, a.y + a.h)
            q = (z.inlet_x(inlet) + IOMIDDLE, z.y)
            for i, b in enumerate(c.boxes):
                if i not in (src, sink) and not (b.kind == "obj" and b.cls == "cnv" and (b.w <= 2 or b.h <= 2)) \
                        and _crosses(p, q, b):
                    out.append(f"{where}: the cord from {a} to {z} crosses {b}")
    return out
