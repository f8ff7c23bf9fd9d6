#!/usr/bin/env python3
"""Draws compressed size against speed for the corpus total as an SVG.

    scripts/bench-plot.py TABLE.tsv OUT.svg

TABLE.tsv is the table that scripts/bench.sh writes (out/bench/table.tsv):
'# key: value' lines, then a header row and one row per input and compressor.
Each compressor is one filled dot at its compression speed and one hollow dot
at its decompression speed, at the height of its bits per byte. Standard
library only.
"""
import math
import sys
from xml.sax.saxutils import escape

LABELS = {
    "zundle2": "zundle2",
    "xz": "xz -9e -T1",
    "zstd": "zstd -19 --single-thread",
    "bzip2": "bzip2 -9",
    "brotli": "brotli -q 11 -w 24",
    "ppmd": "7zz PPMd mem=192m o=8",
}


# The second zundle2 series (its default threads) gets a colour and a square
# marker of its own, so that it never hides behind the one-thread series.
SERIES_COLOURS = {"zundle2@0": "#6c3483"}


def colour(codec):
    return SERIES_COLOURS.get(codec) or COLOURS.get(base(codec), "#555")


def square(codec):
    return codec in SERIES_COLOURS


def base(codec):
    """zundle2@N (a row per thread count, bench.sh --threads) is zundle2."""
    return codec.split("@")[0]


def label(codec):
    name, _, threads = codec.partition("@")
    text = LABELS.get(name, name)
    if threads:
        text += ", default threads" if threads == "0" else f", {threads} thread" + ("" if threads == "1" else "s")
    return text


COLOURS = {
    "zundle2": "#c0392b",
    "xz": "#1f77b4",
    "zstd": "#2ca02c",
    "bzip2": "#9467bd",
    "brotli": "#ff7f0e",
    "ppmd": "#8c564b",
}

WIDTH, HEIGHT = 760, 460
LEFT, RIGHT, TOP, BOTTOM = 70, 250, 70, 60


def read_table(path):
    meta, rows, header = {}, [], None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# "):
                key, _, value = line[2:].partition(": ")
                meta[key] = value
            elif header is None:
                header = line.split("\t")
            elif line:
                rows.append(dict(zip(header, line.split("\t"))))
    return meta, rows


def nice_step(span):
    raw = span / 5
    mag = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 2.5, 5, 10):
        if raw <= m * mag:
            return m * mag
    return 10 * mag


def fmt_speed(v):
    return f"{v:.3g}"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    meta, rows = read_table(sys.argv[1])
    totals = [r for r in rows if r["group"] == "total"]
    if not totals:
        sys.exit("bench-plot.py: no corpus total in " + sys.argv[1])
    points = []
    for r in totals:
        n, z = int(r["bytes"]), int(r["compressed"])
        points.append({
            "codec": r["codec"],
            "bpb": 8 * z / n,
            "compressed": z,
            "c": n / int(r["c_us"]),
            "d": n / int(r["d_us"]),
        })
    n_bytes = int(totals[0]["bytes"])
    files = totals[0]["name"]

    speeds = [p[k] for p in points for k in ("c", "d")]
    x_lo = math.floor(math.log10(min(speeds)))
    x_hi = math.ceil(math.log10(max(speeds)))
    if x_hi == x_lo:
        x_hi += 1
    bpbs = [p["bpb"] for p in points]
    step = nice_step(max(bpbs) - min(bpbs) or 1)
    y_lo = math.floor(min(bpbs) / step - 0.5) * step
    y_hi = math.ceil(max(bpbs) / step + 0.5) * step
    y_lo = max(y_lo, 0)

    pw, ph = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def px(v):
        return LEFT + (math.log10(v) - x_lo) / (x_hi - x_lo) * pw

    def py(v):
        return TOP + (y_hi - v) / (y_hi - y_lo) * ph

    out = []
    w = out.append
    w(f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
      f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="DejaVu Sans, Arial, sans-serif" font-size="12">')
    w(f'<rect width="{WIDTH}" height="{HEIGHT}" fill="#ffffff"/>')
    w(f'<text x="{LEFT}" y="24" font-size="15" font-weight="bold">'
      f'Compressed size against speed, corpus total</text>')
    # Thread counts of the zundle2 rows, the default (0) last.
    threads = sorted({c.partition("@")[2] for c in (p["codec"] for p in points) if "@" in c},
                     key=lambda t: (t == "0", t))
    if any(t != "1" for t in threads):
        runs = "peers on one thread, zundle2 on " + " and ".join(
            "default threads" if t == "0" else t for t in threads)
    else:
        runs = "one thread"
    sub = f"{escape(files)}, {n_bytes:,} bytes, a file at a time; {runs}"
    w(f'<text x="{LEFT}" y="42" fill="#444">{sub}</text>')
    machine = ", ".join(escape(meta[k]) for k in ("machine", "date") if k in meta)
    w(f'<text x="{LEFT}" y="58" fill="#444" font-size="11">{machine}</text>')

    # Grid and axes.
    w('<g stroke="#e3e3e3" stroke-width="1">')
    for e in range(x_lo, x_hi + 1):
        for m in (1, 2, 5):
            v = m * 10 ** e
            if e == x_hi and m > 1:
                continue
            x = px(v)
            dash = "" if m == 1 else ' stroke-dasharray="2,3"'
            w(f'<line x1="{x:.1f}" y1="{TOP}" x2="{x:.1f}" y2="{TOP + ph}"{dash}/>')
    y = y_lo
    while y <= y_hi + 1e-9:
        w(f'<line x1="{LEFT}" y1="{py(y):.1f}" x2="{LEFT + pw}" y2="{py(y):.1f}"/>')
        y += step
    w('</g>')
    w(f'<rect x="{LEFT}" y="{TOP}" width="{pw}" height="{ph}" fill="none" stroke="#888"/>')
    w('<g fill="#333" font-size="11">')
    for e in range(x_lo, x_hi + 1):
        v = 10 ** e
        w(f'<text x="{px(v):.1f}" y="{TOP + ph + 16}" text-anchor="middle">{fmt_speed(v)}</text>')
    y = y_lo
    while y <= y_hi + 1e-9:
        w(f'<text x="{LEFT - 6}" y="{py(y) + 4:.1f}" text-anchor="end">{y:.2f}</text>')
        y += step
    w('</g>')
    w(f'<text x="{LEFT + pw / 2:.1f}" y="{HEIGHT - 18}" text-anchor="middle">'
      f'speed, MB/s of uncompressed data (log scale)</text>')
    w(f'<text transform="translate(20 {TOP + ph / 2:.1f}) rotate(-90)" text-anchor="middle">'
      f'bits per byte (lower is smaller)</text>')

    # One dot (compress) and one ring (decompress) per compressor, joined.
    # Squares first and larger, so that a series drawn over another at the same
    # place still shows both.
    for p in sorted(points, key=lambda q: not square(q["codec"])):
        col = colour(p["codec"])
        yy = py(p["bpb"])
        w(f'<line x1="{px(p["c"]):.1f}" y1="{yy:.1f}" x2="{px(p["d"]):.1f}" y2="{yy:.1f}" '
          f'stroke="{col}" stroke-width="1.5" opacity="0.6"/>')
        # The ring is larger than the dot, so both show where the speeds meet.
        if square(p["codec"]):
            cx, dx = px(p["c"]), px(p["d"])
            w(f'<rect x="{dx - 9:.1f}" y="{yy - 9:.1f}" width="18" height="18" fill="#fff" '
              f'stroke="{col}" stroke-width="2"/>')
            w(f'<rect x="{cx - 5:.1f}" y="{yy - 5:.1f}" width="10" height="10" fill="{col}"/>')
        else:
            w(f'<circle cx="{px(p["d"]):.1f}" cy="{yy:.1f}" r="6.5" fill="#fff" stroke="{col}" stroke-width="2"/>')
            w(f'<circle cx="{px(p["c"]):.1f}" cy="{yy:.1f}" r="4.5" fill="{col}"/>')

    # Legend: name, bits per byte and the two speeds.
    lx, ly = LEFT + pw + 18, TOP + 6
    w(f'<circle cx="{lx + 5}" cy="{ly}" r="4" fill="#555"/>')
    w(f'<text x="{lx + 14}" y="{ly + 4}">compress</text>')
    w(f'<circle cx="{lx + 90}" cy="{ly}" r="5" fill="#fff" stroke="#555" stroke-width="2"/>')
    w(f'<text x="{lx + 99}" y="{ly + 4}">decompress</text>')
    ly += 28
    for p in sorted(points, key=lambda q: q["bpb"]):
        col = colour(p["codec"])
        name = escape(label(p["codec"]))
        weight = ' font-weight="bold"' if base(p["codec"]) == "zundle2" else ""
        w(f'<rect x="{lx}" y="{ly - 9}" width="10" height="10" fill="{col}"/>')
        w(f'<text x="{lx + 16}" y="{ly}"{weight}>{name}</text>')
        w(f'<text x="{lx + 16}" y="{ly + 14}" fill="#555" font-size="11">'
          f'{p["bpb"]:.3f} bpb, {fmt_speed(p["c"])} / {fmt_speed(p["d"])} MB/s</text>')
        ly += 36
    w('</svg>')

    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
