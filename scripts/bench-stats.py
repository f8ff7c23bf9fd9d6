#!/usr/bin/env python3
"""The arithmetic of scripts/bench.sh, which only runs the programs and
collects their times: the corpus totals, the markdown tables, and a
comparison's medians and extremes.

  bench-stats.py compare COMPARE.tsv
      the speed of NEW relative to OLD, from the per-run times (columns run,
      side, group, name, bytes, c_us, d_us): for the corpus total, corpus-x4
      and each file, per direction, the median MB/s of each side and the
      median, min and max of the per-run ratios NEW/OLD
  bench-stats.py totals RESULTS.tsv
      the rows of table.tsv: the corpus total of each codec (the files
      compressed one by one, sizes and times added, the largest RSS), then
      the other inputs' rows, then the files'
  bench-stats.py table TABLE.tsv DEFAULT_THREADS
      the table of a table.tsv: the summary rows, then one row per file
"""

import csv
import statistics
import sys

TABLE_COLUMNS = ["group", "name", "codec", "bytes", "compressed", "c_us", "d_us", "c_rss_kib", "d_rss_kib"]

LABELS = {
    "zundle2": "**zundle2**",
    "xz": "xz -9e -T1",
    "zstd": "zstd -19 --single-thread",
    "bzip2": "bzip2 -9",
    "brotli": "brotli -q 11 -w 24",
    "ppmd": "7zz -m0=PPMd:mem=192m:o=8",
}


def read_tsv(path, columns=None):
    """The rows of a tab-separated file as dicts, comment lines left out."""
    with open(path, newline="") as f:
        lines = [line for line in f if not line.startswith("#")]
    rows = list(csv.reader(lines, delimiter="\t"))
    if columns is None:
        columns, rows = rows[0], rows[1:]
    elif rows and rows[0] == columns:
        rows = rows[1:]
    return [dict(zip(columns, row)) for row in rows]


def speed(value):
    return "%.3f" % value if value < 10 else "%.1f" % value


def compare(path):
    rows = read_tsv(path)
    # times[key][run][side] = (c_us, d_us); the total adds up the files.
    times, size, group, order = {}, {}, {}, []
    total_key = "\001total"
    files = []
    for row in rows:
        run, side, name = int(row["run"]), row["side"], row["name"]
        c_us, d_us = int(row["c_us"]), int(row["d_us"])
        if name not in size:
            order.append(name)
            size[name] = int(row["bytes"])
            group[name] = row["group"]
        times.setdefault(name, {}).setdefault(run, {})[side] = (c_us, d_us)
        if row["group"] == "file":
            if name not in files:
                files.append(name)
            total = times.setdefault(total_key, {}).setdefault(run, {})
            c0, d0 = total.get(side, (0, 0))
            total[side] = (c0 + c_us, d0 + d_us)
    if files:
        size[total_key] = sum(size[name] for name in files)

    print("| input | direction | OLD MB/s | NEW MB/s | NEW/OLD median | min | max |")
    print("|---|---|---:|---:|---:|---:|---:|")

    def row_of(key, label):
        for d, direction in enumerate(("compress", "decompress")):
            old, new, ratio = [], [], []
            for run in sorted(times[key]):
                sides = times[key][run]
                if "old" not in sides or "new" not in sides:
                    continue
                old.append(size[key] / sides["old"][d])
                new.append(size[key] / sides["new"][d])
                ratio.append(sides["old"][d] / sides["new"][d])
            if not ratio:
                continue
            print("| %s | %s | %s | %s | %.3f | %.3f | %.3f |" % (
                label, direction, speed(statistics.median(old)), speed(statistics.median(new)),
                statistics.median(ratio), min(ratio), max(ratio)))

    if len(files) > 1:
        row_of(total_key, "**total, %d files**" % len(files))
    for name in order:
        if group[name] != "file":
            row_of(name, name)
    for name in order:
        if group[name] == "file":
            row_of(name, name)


def totals(path):
    rows = read_tsv(path, TABLE_COLUMNS)
    sums, order = {}, []
    for row in rows:
        if row["group"] != "file":
            continue
        codec = row["codec"]
        if codec not in sums:
            order.append(codec)
            sums[codec] = {"n": 0, "bytes": 0, "compressed": 0, "c_us": 0, "d_us": 0,
                           "c_rss_kib": 0, "d_rss_kib": 0}
        s = sums[codec]
        s["n"] += 1
        for key in ("bytes", "compressed", "c_us", "d_us"):
            s[key] += int(row[key])
        for key in ("c_rss_kib", "d_rss_kib"):
            s[key] = max(s[key], int(row[key]))
    out = csv.writer(sys.stdout, delimiter="\t", lineterminator="\n")
    for codec in order:
        s = sums[codec]
        name = "corpus total (%d %s)" % (s["n"], "file" if s["n"] == 1 else "files")
        out.writerow(["total", name, codec, s["bytes"], s["compressed"], s["c_us"], s["d_us"],
                      s["c_rss_kib"], s["d_rss_kib"]])
    for row in rows:
        if row["group"] != "file":
            out.writerow([row[c] for c in TABLE_COLUMNS])
    for row in rows:
        if row["group"] == "file":
            out.writerow([row[c] for c in TABLE_COLUMNS])


def table(path, default_threads):
    def mbs(b, us):
        v = b / us
        if v < 1:
            return "%.3f" % v
        if v < 10:
            return "%.2f" % v
        if v < 100:
            return "%.1f" % v
        return "%.0f" % v

    def secs(us):
        return "%.3f" % (us / 1e6) if us < 1e5 else "%.2f" % (us / 1e6)

    def label_of(codec):
        if not codec.startswith("zundle2@"):
            return LABELS[codec]
        n = int(codec[len("zundle2@"):])
        threads = ("default (%s threads)" % default_threads if n == 0 else
                   "1 thread" if n == 1 else "%d threads" % n)
        return "**zundle2**, " + threads

    head = ("| input | compressor | bytes | compressed | bits/byte | compress MB/s | decompress MB/s"
            " | compress s | decompress s | peak RSS MiB |\n"
            "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")

    def lines(rows):
        last = None
        for row in rows:
            name = "1 KiB (head of alice29.txt)" if row["name"] == "1KiB" else row["name"]
            if row["name"] == last:
                name = ""
            last = row["name"]
            b, z = int(row["bytes"]), int(row["compressed"])
            c_us, d_us = int(row["c_us"]), int(row["d_us"])
            print("| %s | %s | %d | %d | %.3f | %s | %s | %s | %s | %.0f / %.0f |" % (
                name, label_of(row["codec"]), b, z, 8 * z / b, mbs(b, c_us), mbs(b, d_us),
                secs(c_us), secs(d_us), int(row["c_rss_kib"]) / 1024, int(row["d_rss_kib"]) / 1024))

    rows = read_tsv(path)
    print(head)
    lines([r for r in rows if r["group"] != "file"])
    per_file = [r for r in rows if r["group"] == "file"]
    if per_file:
        print("\n### Per file\n")
        print(head)
        lines(per_file)


def main(argv):
    if len(argv) == 3 and argv[1] == "compare":
        compare(argv[2])
    elif len(argv) == 3 and argv[1] == "totals":
        totals(argv[2])
    elif len(argv) == 4 and argv[1] == "table":
        table(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
