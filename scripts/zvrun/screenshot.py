"""Pictures of the help patch as a user sees it (scripts/screenshot.sh): the
installed Pd with its own GUI (Debian's puredata-gui, Tcl/Tk) on a virtual
screen (Xvfb), the screen read with xwd and each canvas's window cut out of
it into a PNG (written here with zlib: no image tool needed)."""
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

import helppatch
import kinds
from tables import ROOT

HELP = os.path.join(ROOT, "pd", "help", "z_varmo~-help.pd")
SCREEN = (1600, 1000)


def xwd_pixels(path):
    """The width, height and RGB rows of an XWD file of 24 or 32 bits a pixel (ZPixmap)."""
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, fmt, depth, w, h = fields[0], fields[2], fields[3], fields[4], fields[5]
    byte_order, bpp, line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    if fmt != 2 or bpp not in (24, 32):
        raise ValueError(f"xwd: format {fmt}, {bpp} bits a pixel: not read here")
    pixels = data[header_size + 12 * ncolors:]
    step = bpp // 8
    rows = []
    for y in range(h):
        row = pixels[y * line:y * line + w * step]
        out = bytearray(w * 3)
        for x in range(w):
            p = row[x * step:x * step + step]
            b, g, r = (p[0], p[1], p[2]) if byte_order == 0 else (p[-1], p[-2], p[-3])
            out[x * 3:x * 3 + 3] = bytes((r, g, b))
        rows.append(bytes(out))
    return w, h, rows


def write_png(path, rows, w, h):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    raw = b"".join(b"\0" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def start_xvfb():
    """A virtual screen on a free display: the process and its display name."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                             "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


def stop(p):
    p.terminate()
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def shoot(plugin_dir, out_dir, subpatches=("reference", "multichannel"), settle=6):
    """Pd's GUI with the help patch open, and with each of SUBPATCHES opened
    over it in turn: OUT_DIR/help-patch.png and help-SUBPATCH.png, each the
    window of its canvas (menu bar included) where and as large as the patch
    file places it. Returns the files written."""
    kinds.deps("need_packages xvfb x11-apps puredata-gui")
    canvases = {c.name: c for c in helppatch.parse(open(HELP).read())}
    os.makedirs(out_dir, exist_ok=True)
    written = []
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    work = tempfile.mkdtemp(prefix="zv-screenshot.")
    try:
        for name, sub in [("help-patch.png", None)] + [(f"help-{n}.png", n) for n in subpatches]:
            shown = ["-send", f"pd-{sub} vis 1"] if sub else []
            pd = subprocess.Popen(["pd", "-noprefs", "-noaudio", "-nomidi", "-nrt", "-path", plugin_dir,
                                   "-open", HELP] + shown, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(settle)
                xwd = os.path.join(work, "screen.xwd")
                subprocess.run(["xwd", "-root", "-silent", "-out", xwd], env=env, check=True)
            finally:
                stop(pd)
            sw, sh, rows = xwd_pixels(xwd)
            c = canvases[sub or "main"]
            x0, y0 = c.x, c.y
            x1, y1 = min(sw, x0 + c.w), min(sh, y0 + c.h)
            out = os.path.join(out_dir, name)
            write_png(out, [r[x0 * 3:x1 * 3] for r in rows[y0:y1]], x1 - x0, y1 - y0)
            written.append(out)
    finally:
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)
    return written
