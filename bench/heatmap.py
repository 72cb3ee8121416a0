#!/usr/bin/env python3
"""Draws the cells of a bench_sweep run as a heat map (SVG): "pitch" down,
"chunk" across, each cell's colour and figure its cost against the cell of
pitch 70 and chunk 2048, in the same run; prints the worst cell inside the
controls' ranges (pitch -120 to 120, chunk 1 to 10000) and beyond them.

    build/bench/bench_sweep [BUILD] --benchmark_repetitions=5 \\
        --benchmark_report_aggregates_only=true \\
        --benchmark_out=sweep.json --benchmark_out_format=json
    python3 bench/heatmap.py sweep.json docs/cost-sweep.svg

With repetitions the medians are drawn, otherwise the single runs. Standard
library only."""
import json
import re
import sys

REFERENCE = (70.0, 2048.0)
CELL = re.compile(r"cell/pitch:([-+0-9.e]+)/chunk:([-+0-9.e]+)$")


def cells(run):
    """{(pitch, chunk): ns per sample} of the run's cells (their medians)."""
    found, medians = {}, {}
    for b in run["benchmarks"]:
        name = b.get("run_name", b["name"])
        m = CELL.match(name)
        if not m or "ns_per_sample" not in b:
            continue
        key = (float(m.group(1)), float(m.group(2)))
        if b.get("aggregate_name") == "median":
            medians[key] = b["ns_per_sample"]
        elif b.get("run_type", "iteration") == "iteration":
            found.setdefault(key, b["ns_per_sample"])
    found.update(medians)
    return found


def inside(pitch, chunk):
    return -120 <= pitch <= 120 and 1 <= chunk <= 10000


def colour(ratio):
    """White at 1 or below, through yellow (1.5) and orange to red (3 and up)."""
    t = max(0.0, min(1.0, (ratio - 1.0) / 2.0))
    if t < 0.25:
        u = t / 0.25
        r, g, b = 255, 255, int(255 * (1 - u) + 140 * u)
    elif t < 0.5:
        u = (t - 0.25) / 0.25
        r, g, b = 255, int(255 - 90 * u), int(140 * (1 - u))
    else:
        u = (t - 0.5) / 0.5
        r, g, b = 255 - int(55 * u), int(165 * (1 - u)), 0
    return f"#{r:02x}{g:02x}{b:02x}"


def label(x):
    return f"{x:g}" if abs(x) < 1e4 else f"{x:.0e}".replace("e+0", "e").replace("e+", "e")


def svg(data, title):
    pitches = sorted({p for p, _ in data}, reverse=True)
    chunks = sorted({c for _, c in data})
    ref = data[REFERENCE]
    w, h, left, top = 46, 20, 70, 70
    width, height = left + w * len(chunks) + 20, top + h * len(pitches) + 60
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="20" font-size="13">{title}</text>',
           f'<text x="{left}" y="38">cost per sample against pitch 70, chunk 2048 ({ref:.2f} ns), '
           'blocks of 64, noise in; bold: inside the ranges</text>',
           f'<text x="{left + w * len(chunks) / 2}" y="{top - 18}" text-anchor="middle">chunk</text>',
           f'<text x="14" y="{top + h * len(pitches) / 2}" transform="rotate(-90 14 {top + h * len(pitches) / 2})" '
           'text-anchor="middle">pitch</text>']
    for j, c in enumerate(chunks):
        out.append(f'<text x="{left + w * j + w / 2}" y="{top - 4}" text-anchor="middle">{label(c)}</text>')
    for i, p in enumerate(pitches):
        y = top + h * i
        out.append(f'<text x="{left - 6}" y="{y + h - 6}" text-anchor="end">{label(p)}</text>')
        for j, c in enumerate(chunks):
            if (p, c) not in data:
                continue
            ratio = data[p, c] / ref
            x = left + w * j
            weight = "bold" if inside(p, c) else "normal"
            out.append(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="{colour(ratio)}" stroke="#ccc"/>'
                       f'<text x="{x + w / 2}" y="{y + h - 6}" text-anchor="middle" font-weight="{weight}">'
                       f'{ratio:.2f}</text>')
    # The controls' ranges, framed.
    rows = [i for i, p in enumerate(pitches) if -120 <= p <= 120]
    cols = [j for j, c in enumerate(chunks) if 1 <= c <= 10000]
    if rows and cols:
        out.append(f'<rect x="{left + w * cols[0]}" y="{top + h * rows[0]}" width="{w * len(cols)}" '
                   f'height="{h * len(rows)}" fill="none" stroke="black" stroke-width="2"/>')
    out.append(f'<text x="{left}" y="{height - 24}">framed: pitch -120 to 120, chunk 1 to 10000; beyond: '
               'pitches that the controls\' range leaves (silent where the ratio overflows)</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__.strip())
    with open(argv[1]) as f:
        run = json.load(f)
    data = cells(run)
    if REFERENCE not in data:
        sys.exit(f"heatmap: no cell pitch {REFERENCE[0]:g} chunk {REFERENCE[1]:g} in {argv[1]}")
    ref = data[REFERENCE]
    build = next((line for line in run.get("context", {}).get("lane_build", "").splitlines()), "")
    worst = {}
    for (p, c), ns in data.items():
        key = "inside" if inside(p, c) else "beyond"
        if key not in worst or ns > worst[key][0]:
            worst[key] = (ns, p, c)
    title = "z_varmo~ compute, ns per sample" + (f", lane build {build}" if build else "")
    with open(argv[2], "w") as f:
        f.write(svg(data, title))
    print(f"reference: pitch 70, chunk 2048: {ref:.3f} ns per sample")
    for key in ("inside", "beyond"):
        if key in worst:
            ns, p, c = worst[key]
            print(f"worst cell {key} the ranges: pitch {p:g}, chunk {c:g}: {ns:.3f} ns, {ns / ref:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
