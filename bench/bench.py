#!/usr/bin/env python3
"""Talven benchmark: talven and untalven against the usual general-purpose
compressors, measured side by side in one run.

Normally started through bench/run_bench.sh, which builds the programs first.
Three parts, each selectable with --parts:

  main     every program on the Calgary concatenation, the Canterbury
           concatenation and a 100 MB tar of /usr/include: compressed size,
           bits per byte, compress and decompress MB/s (median of --runs
           runs), peak resident memory. The programs take turns (A B C ... A B
           C ...) so that a slow spell of a shared machine hits them all.
  scaling  talven and untalven at order 3 on 12.5, 25, 50 and 100 MB prefixes
           of the tar and on 5, 10, 20 and 40 MB of seeded random bytes: time
           and peak memory per input byte.
  order7   talven -o 7 (and untalven -o 7) peak memory on the first 20 MB and
           on the whole 100 MB of the tar.

Every decompression is compared with its input (cmp); a mismatch is reported
at once and makes the run end with status 1. Each run has a time limit
(--timeout); a run over it is killed and shown as "timeout".

Outputs go to BUILD/bench/ (bench.md, results.json, one PNG plot per input
with both directions, bench.png with the Calgary concatenation and the tar,
compression and decompression, in one grid); --replot RESULTS_JSON remakes
the plots and the table of where the peers win from an earlier run; inputs
are made once in BUILD/bench/data/ and reused. Only the Python standard library is used.
"""

import argparse
import datetime
import json
import os
import platform
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MB = 1_000_000          # speeds and sizes of inputs are in decimal megabytes
MIB = 1024 * 1024       # memory is in MiB

# Debian package of each command the benchmark runs.
PACKAGES = {
    "gzip": "gzip", "bzip2": "bzip2", "xz": "xz-utils", "zstd": "zstd",
    "brotli": "brotli", "7zz": "7zip", "gnuplot": "gnuplot-nox",
    "/usr/bin/time": "time", "tar": "tar", "cmp": "diffutils",
}

failures = []           # round-trip and program failures, reported at the end
scratch = None          # folder for the files of /usr/bin/time (set in main)


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def fail(msg):
    """A result that must not go unnoticed: shout now, exit 1 at the end."""
    failures.append(msg)
    log("!" * 72)
    log("!! " + msg)
    log("!" * 72)


# ---------------------------------------------------------------- running

class Run:
    """One timed run of a command: wall seconds and peak RSS in KiB, or a
    status word ("timeout", "failed") when it did not complete."""

    def __init__(self, seconds=None, rss_kib=None, status="ok", detail=""):
        self.seconds, self.rss_kib, self.status, self.detail = seconds, rss_kib, status, detail

    @property
    def ok(self):
        return self.status == "ok"


def timed(cmd, timeout, stdout_path=None):
    """Run cmd under /usr/bin/time, standard output to stdout_path (or
    nowhere), standard error discarded (talven reports its progress there).
    The whole process group is killed when the time limit passes."""
    fd, time_file = tempfile.mkstemp(prefix="time-", dir=scratch)
    os.close(fd)
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", time_file] + cmd,
                                stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        # A blocking wait, with a timer for the limit: Popen.wait(timeout=)
        # polls with sleeps of up to 50 ms, which would round the times.
        expired = threading.Event()

        def kill():
            expired.set()
            os.killpg(proc.pid, signal.SIGKILL)
        timer = threading.Timer(timeout, kill)
        timer.start()
        rc = proc.wait()
        seconds = time.perf_counter() - start
        timer.cancel()
        if expired.is_set():
            return Run(status="timeout", detail=f"over {timeout:g} s")
        with open(time_file) as f:
            lines = [l for l in f.read().splitlines() if l.strip()]
        if rc != 0:
            return Run(status="failed", detail=f"exit status {rc}: {' '.join(cmd)}")
        return Run(seconds, int(lines[-1]))
    finally:
        if stdout_path:
            out.close()
        os.unlink(time_file)


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


# ---------------------------------------------------------------- programs

class Program:
    """A compressor and its decompressor, as two command builders.

    compress(inp, cpath) and decompress(cpath, rtdir, inp) return
    (argv, stdout_path_or_None, path_of_the_restored_file)."""

    def __init__(self, name, compress, decompress, suffix, note=""):
        self.name, self.compress, self.decompress, self.suffix, self.note = \
            name, compress, decompress, suffix, note


def stdout_pipe(argv_c, argv_d):
    """A filter that compresses to and decompresses from standard output."""
    def comp(inp, cpath):
        return argv_c + [inp], cpath, cpath

    def decomp(cpath, rtdir, inp):
        rt = os.path.join(rtdir, "restored")
        return argv_d + [cpath], rt, rt
    return comp, decomp


def talven_program(talven, untalven, order):
    def comp(inp, cpath):
        return [talven, "-o", str(order), "-f", inp, "-c", cpath], None, cpath

    decomp = None
    if untalven:
        def decomp(cpath, rtdir, inp):
            rt = os.path.join(rtdir, "restored")
            return [untalven, "-o", str(order), "-c", cpath, "-f", rt], None, rt
    note = "" if untalven else "untalven not built: decompression not measured"
    return Program(f"talven -o {order}", comp, decomp, ".tlv", note)


def talven_best(talven, untalven):
    """talven --best: every order at once, the smallest stream kept; read
    back by untalven's order search, which finds the order."""
    def comp(inp, cpath):
        return [talven, "--best", "-f", inp, "-c", cpath], None, cpath

    decomp = None
    if untalven:
        def decomp(cpath, rtdir, inp):
            rt = os.path.join(rtdir, "restored")
            return [untalven, "-o", "auto", "-c", cpath, "-f", rt], None, rt
    return Program("talven --best", comp, decomp, ".tlv",
                   "nine orders on up to nine threads; decompression is untalven -o auto")


def seven_zip_ppmd():
    def comp(inp, cpath):
        return ["7zz", "a", "-bd", "-m0=PPMd:o=6", "-mmt1", cpath, inp], None, cpath

    def decomp(cpath, rtdir, inp):
        return ["7zz", "e", "-bd", "-y", "-o" + rtdir, cpath], None, \
            os.path.join(rtdir, os.path.basename(inp))
    return Program("7zz PPMd o=6 -mmt1", comp, decomp, ".7z",
                   "size includes the 7z archive header")


def peers():
    table = [
        ("gzip -9", ["gzip", "-9", "-c"], ["gzip", "-d", "-c"], ".gz"),
        ("bzip2 -9", ["bzip2", "-9", "-c"], ["bzip2", "-d", "-c"], ".bz2"),
        ("xz -6", ["xz", "-6", "-T1", "-c"], ["xz", "-d", "-T1", "-c"], ".xz"),
        ("zstd -19", ["zstd", "-19", "-T1", "-q", "-c"], ["zstd", "-d", "-q", "-c"], ".zst"),
        ("brotli -q 9", ["brotli", "-q", "9", "-c"], ["brotli", "-d", "-c"], ".br"),
    ]
    progs = [Program(name, *stdout_pipe(c, d), suffix) for name, c, d, suffix in table]
    progs.append(seven_zip_ppmd())
    return progs


# ---------------------------------------------------------------- measuring

class Cell:
    """All runs of one program on one input."""

    def __init__(self, prog, inp_name, inp_path):
        self.prog, self.inp_name, self.inp_path = prog, inp_name, inp_path
        self.size = os.path.getsize(inp_path)
        self.csize = None
        self.comp, self.decomp = [], []
        self.dead = None            # why no further runs are made
        self.roundtrip = "not checked"
        self.timeout_seconds = None

    def measure_once(self, work, timeout):
        if self.dead:
            return
        self.timeout_seconds = timeout
        tag = self.prog.name.replace(" ", "_").replace("=", "").replace("/", "")
        cdir = os.path.join(work, tag)
        os.makedirs(cdir, exist_ok=True)
        cpath = os.path.join(cdir, self.inp_name + self.prog.suffix)
        if os.path.exists(cpath):
            os.unlink(cpath)        # 7zz a would add to an existing archive
        argv, out, produced = self.prog.compress(self.inp_path, cpath)
        r = timed(argv, timeout, out)
        self.comp.append(r)
        if not r.ok:
            self.dead = f"compress {r.status}"
            if r.status == "failed":
                fail(f"{self.prog.name} failed to compress {self.inp_name}: {r.detail}")
            return
        self.csize = os.path.getsize(produced)
        if self.prog.decompress is None:
            os.unlink(produced)
            return
        rtdir = os.path.join(cdir, "rt")
        shutil.rmtree(rtdir, ignore_errors=True)
        os.makedirs(rtdir)
        argv, out, restored = self.prog.decompress(produced, rtdir, self.inp_path)
        r = timed(argv, timeout, out)
        self.decomp.append(r)
        if not r.ok:
            self.dead = f"decompress {r.status}"
            if r.status == "failed":
                fail(f"{self.prog.name} failed to decompress {self.inp_name}: {r.detail}")
        elif not os.path.exists(restored) or not same_file(restored, self.inp_path):
            r.status = "round trip FAILED"     # its time is not a result
            self.roundtrip = "FAILED"
            self.dead = "round trip failed"
            fail(f"ROUND TRIP FAILED: {self.prog.name} on {self.inp_name}: "
                 f"decompressed output differs from the input")
        elif self.roundtrip != "FAILED":
            self.roundtrip = "ok"
        os.unlink(produced)
        shutil.rmtree(rtdir, ignore_errors=True)

    # Summaries: median seconds over the completed runs, or a status word.
    @staticmethod
    def _median(runs):
        done = [r.seconds for r in runs if r.ok]
        bad = [r.status for r in runs if not r.ok]
        if bad:
            return bad[0]
        return statistics.median(done) if done else None

    def comp_seconds(self):
        return self._median(self.comp)

    def decomp_seconds(self):
        if self.prog.decompress is None:
            return "n/a"
        return self._median(self.decomp)

    def comp_rss(self):
        return max((r.rss_kib for r in self.comp if r.ok), default=None)

    def decomp_rss(self):
        return max((r.rss_kib for r in self.decomp if r.ok), default=None)

    def to_json(self):
        return {
            "program": self.prog.name, "input": self.inp_name, "input_bytes": self.size,
            "compressed_bytes": self.csize, "roundtrip": self.roundtrip,
            "compress_seconds": [r.seconds if r.ok else r.status for r in self.comp],
            "decompress_seconds": [r.seconds if r.ok else r.status for r in self.decomp],
            "compress_peak_rss_kib": self.comp_rss(), "decompress_peak_rss_kib": self.decomp_rss(),
        }


def measure_alternating(cells, runs, work, timeout, label):
    """runs rounds; in each round every cell gets one compress+decompress turn."""
    for rnd in range(runs):
        for c in cells:
            if c.dead:
                continue
            t0 = time.perf_counter()
            c.measure_once(work, timeout)
            log(f"  [{label} round {rnd + 1}/{runs}] {c.prog.name:22} {c.inp_name:16} "
                f"{time.perf_counter() - t0:7.2f} s  {c.dead or ''}")


# ---------------------------------------------------------------- formatting

def fmt_speed(size, secs):
    if isinstance(secs, str):
        return secs
    if secs is None:
        return "-"
    return f"{size / MB / secs:.2f}"


def fmt_mib(kib):
    return "-" if kib is None else f"{kib / 1024:.1f}"


def fmt_ratio(x, target, le=True):
    if x is None:
        return "not measured"
    ok = x <= target if le else x >= target
    rel = "<=" if le else ">="
    return f"{x:.2f} (target {rel} {target:g}: {'met' if ok else 'MISSED'})"


def md_table(header, rows):
    out = ["| " + " | ".join(header) + " |",
           "|" + "|".join("---" if i == 0 else "---:" for i in range(len(header))) + "|"]
    out += ["| " + " | ".join(str(x) for x in row) + " |" for row in rows]
    return "\n".join(out)


def main_table(cells):
    rows = []
    for c in cells:
        bpb = "-" if c.csize is None else f"{8 * c.csize / c.size:.3f}"
        rows.append([c.prog.name, c.inp_name, f"{c.size:,}",
                     "-" if c.csize is None else f"{c.csize:,}", bpb,
                     fmt_speed(c.size, c.comp_seconds()), fmt_speed(c.size, c.decomp_seconds()),
                     fmt_mib(c.comp_rss()), fmt_mib(c.decomp_rss()), c.roundtrip])
    return md_table(["program", "input", "input bytes", "compressed bytes", "bits/byte",
                     "compress MB/s", "decompress MB/s", "compress peak MiB",
                     "decompress peak MiB", "round trip"], rows)


def seconds_of(cell, which):
    s = cell.comp_seconds() if which == "c" else cell.decomp_seconds()
    return s if isinstance(s, float) else None


def ratios(cells, inputs):
    """The figures the targets are stated in, each a ratio within this run."""
    by = {(c.prog.name, c.inp_name): c for c in cells}
    lines = []
    for inp in inputs:
        t3 = by.get(("talven -o 3", inp))
        if not t3:
            continue
        tc = seconds_of(t3, "c")
        peers_t = [(n, seconds_of(by[(n, inp)], "c")) for n in ("bzip2 -9", "7zz PPMd o=6 -mmt1")
                   if (n, inp) in by and seconds_of(by[(n, inp)], "c")]
        if peers_t and tc:
            name, best = min(peers_t, key=lambda p: p[1])
            lines.append(f"- {inp}: talven o3 compress time / fastest of bzip2 -9, 7z PPMd "
                         f"({name}): {fmt_ratio(tc / best, 0.67)}")
        else:
            lines.append(f"- {inp}: talven o3 compress time / fastest of bzip2 -9, 7z PPMd: "
                         f"not measured")
        td = seconds_of(t3, "d")
        lines.append(f"- {inp}: untalven o3 decompress time / talven o3 compress time: "
                     + (fmt_ratio(td / tc, 1.1) if td and tc else "not measured"))
        sz = by.get(("7zz PPMd o=6 -mmt1", inp))
        if sz and sz.comp_rss() and t3.comp_rss():
            lines.append(f"- {inp}: talven o3 compress peak RSS / 7z PPMd compress peak RSS: "
                         f"{fmt_mib(t3.comp_rss())} / {fmt_mib(sz.comp_rss())} MiB = "
                         f"{fmt_ratio(t3.comp_rss() / sz.comp_rss(), 1.0)}")
        if sz and sz.decomp_rss() and t3.decomp_rss():
            lines.append(f"- {inp}: untalven o3 peak RSS / 7z PPMd decompress peak RSS: "
                         f"{fmt_mib(t3.decomp_rss())} / {fmt_mib(sz.decomp_rss())} MiB = "
                         f"{fmt_ratio(t3.decomp_rss() / sz.decomp_rss(), 1.0)}")
    return "\n".join(lines)


def per_byte_row(c):
    def ns(secs):
        if isinstance(secs, float):
            return f"{secs * 1e9 / c.size:.1f}"
        return secs or "-"

    def bpb(kib):
        return "-" if kib is None else f"{kib * 1024 / c.size:.3f}"
    return [c.inp_name, f"{c.size / MB:g}", ns(c.comp_seconds()), ns(c.decomp_seconds()),
            fmt_speed(c.size, c.comp_seconds()), fmt_speed(c.size, c.decomp_seconds()),
            fmt_mib(c.comp_rss()), bpb(c.comp_rss()), fmt_mib(c.decomp_rss()),
            bpb(c.decomp_rss()), c.roundtrip]


def spread(values):
    v = [x for x in values if x]
    return max(v) / min(v) if len(v) >= 2 else None


def scaling_report(series):
    """series: {"text": [cells], "random": [cells]}, cells of talven -o 3."""
    rows = [per_byte_row(c) for kind in series for c in series[kind]]
    table = md_table(["input", "MB", "compress ns/byte", "decompress ns/byte", "compress MB/s",
                      "decompress MB/s", "compress peak MiB", "compress RSS bytes/byte",
                      "decompress peak MiB", "decompress RSS bytes/byte", "round trip"], rows)
    lines = []
    speed = {}
    for kind, cells in series.items():
        ct = [seconds_of(c, "c") and seconds_of(c, "c") / c.size for c in cells]
        dt = [seconds_of(c, "d") and seconds_of(c, "d") / c.size for c in cells]
        cm = [c.comp_rss() and c.comp_rss() / c.size for c in cells]
        dm = [c.decomp_rss() and c.decomp_rss() / c.size for c in cells]
        complete = all(ct)
        note = "" if complete else " (not every size measured)"
        for what, vals in (("compress time", ct), ("decompress time", dt)):
            lines.append(f"- {kind}: {what} per byte, highest / lowest over the sizes: "
                         f"{fmt_ratio(spread(vals), 1.25)}{note}")
        # Memory that stays bounded falls per byte as the input grows, which
        # is fine; what must not happen is growth faster than the input.
        for what, vals in (("compress peak RSS", cm), ("decompress peak RSS", dm)):
            growth, absolute = None, ""
            if vals and vals[0] and len([v for v in vals if v]) >= 2:
                growth = max(v / vals[0] for v in vals[1:] if v)
                last = max(i for i, v in enumerate(vals) if v)
                absolute = (f"; the peak grows x{vals[last] * cells[last].size / (vals[0] * cells[0].size):.2f} "
                            f"while the input grows x{cells[last].size / cells[0].size:g}")
            lines.append(f"- {kind}: {what} per byte, highest at a larger size / at the "
                         f"smallest size: {fmt_ratio(growth, 1.25)}{absolute}{note}")
        done = [x for x in ct if x]
        if done:
            speed[kind] = (1 / statistics.median(done), complete)
    first_random = series["random"][0] if series["random"] else None
    if "text" in speed and "random" in speed:
        r = speed["random"][0] / speed["text"][0]
        lines.append(f"- random / text compress speed at order 3 (median over sizes): "
                     f"{fmt_ratio(r, 0.25, le=False)}")
    elif ("text" in speed and first_random is not None
          and first_random.comp and first_random.comp[0].status == "timeout"):
        # A timeout still bounds the speed: under size / time limit.
        bound = first_random.size / first_random.timeout_seconds / speed["text"][0]
        lines.append(f"- random / text compress speed at order 3: below {bound:.4f}, since "
                     f"{first_random.inp_name} did not compress within "
                     f"{first_random.timeout_seconds:g} s (target >= 0.25: MISSED)")
    else:
        lines.append("- random / text compress speed at order 3: not measured "
                     "(a series did not complete)")
    return table, "\n".join(lines)


def order7_report(cells):
    rows, lines = [], []
    for c in cells:
        rows.append([c.inp_name, f"{c.size / MB:g}", fmt_speed(c.size, c.comp_seconds()),
                     fmt_mib(c.comp_rss()), fmt_speed(c.size, c.decomp_seconds()),
                     fmt_mib(c.decomp_rss()), c.roundtrip])
    table = md_table(["input", "MB", "talven -o 7 MB/s", "talven -o 7 peak MiB",
                      "untalven -o 7 MB/s", "untalven -o 7 peak MiB", "round trip"], rows)
    for i, c in enumerate(cells):
        for who, kib in (("talven", c.comp_rss()), ("untalven", c.decomp_rss())):
            if not kib:
                lines.append(f"- {who} -o 7 peak RSS on {c.inp_name}: not measured")
            elif i == 0:
                ok = "met" if kib / 1024 <= 128 else "MISSED"
                lines.append(f"- {who} -o 7 peak RSS on {c.inp_name}: {kib / 1024:.1f} MiB "
                             f"(target <= 128 MiB: {ok})")
            else:
                lines.append(f"- {who} -o 7 peak RSS on {c.inp_name}: {kib / 1024:.1f} MiB "
                             f"(recorded, no target)")
    return table, "\n".join(lines)


# One point style per program, the same in every panel and every plot, so a
# single key names them all and no label sits on the points.
PLOT_STYLES = {
    "talven -o 3": ("#d62728", 7), "talven -o 5": ("#ff7f0e", 5),
    "gzip -9": ("#7f7f7f", 9), "bzip2 -9": ("#1f77b4", 11),
    "xz -6": ("#2ca02c", 13), "zstd -19": ("#9467bd", 15),
    "brotli -q 9": ("#8c564b", 4), "7zz PPMd o=6 -mmt1": ("#17becf", 6),
}

INPUT_TITLES = {
    "calgary.cat": "Calgary corpus, concatenated",
    "canterbury.cat": "Canterbury corpus, concatenated",
    "src-100MB.tar": "tar of /usr/include, first 100 MB",
}


def plot_points(rows, inp, direction):
    """(program, MB/s, bits per byte) of every program with a measured median
    on inp; rows are results.json "main" entries, direction "compress" or
    "decompress"."""
    pts = []
    for r in rows:
        if r["input"] != inp or r["compressed_bytes"] is None:
            continue
        secs = r[f"{direction}_seconds"]
        if not secs or not all(isinstance(s, (int, float)) for s in secs):
            continue
        pts.append((r["program"], r["input_bytes"] / MB / statistics.median(secs),
                    8 * r["compressed_bytes"] / r["input_bytes"]))
    return pts


def plot(rows, inputs, png, work, footer):
    """A grid of panels, one row per input and one column per direction:
    bits per byte against input MB/s, one point per program, one shared key.
    Returns False when there is nothing to draw or gnuplot fails."""
    panels = []
    names = []
    for inp in inputs:
        for direction in ("compress", "decompress"):
            pts = plot_points(rows, inp, direction)
            panels.append((inp, direction, pts))
            names += [n for n, _, _ in pts if n not in names]
    if not names:
        return False
    # Pixels: a band for the title on top, 420 per row of panels, a band
    # for the key and the footer below, drawn as a panel of its own.
    top, row, bottom = 50, 420, 120
    height = top + row * len(inputs) + bottom
    lines = [
        f'set terminal pngcairo size 1200,{height} font ",11"',
        f'set output "{png}"',
        'set multiplot',
        f'set label 98 "bits per byte against speed, one run, median of the rounds" '
        f'at screen 0.5,{1 - 22 / height:.4f} center font ",13"',
        f'set label 99 "{footer}" at screen 0.5,{14 / height:.4f} center font ",10"',
        'set logscale x',
        'set grid',
        'set key off',
        'set xlabel "input MB per second (log scale): right is faster"',
        'set ylabel "bits per input byte: lower is smaller"',
        'set offsets graph 0.1, graph 0.1, graph 0.1, graph 0.1',
        f'set size 0.5,{row / height:.4f}',
    ]
    for i, (inp, direction, pts) in enumerate(panels):
        data = os.path.join(work, f"plot-{inp}-{direction}.dat")
        with open(data, "w") as f:
            for name, speed, bpb in pts:
                f.write(f'"{name}" {speed:.6g} {bpb:.6g}\n')
        size = next((r["input_bytes"] for r in rows if r["input"] == inp), 0)
        y = (bottom + row * (len(inputs) - 1 - i // 2)) / height
        lines.append(f'set origin {0.5 * (i % 2)},{y:.4f}')
        lines.append(f'set title "{INPUT_TITLES.get(inp, inp)} ({size / MB:.1f} MB): {direction}"')
        if not pts:
            lines.append('set label 1 "not measured" at graph 0.5,0.5 center')
            lines.append('plot [1:10] [0:8] NaN notitle')
            lines.append('unset label 1')
            continue
        series = []
        for name in names:
            colour, pt = PLOT_STYLES.get(name, ("#000000", 1))
            series.append(f'"{data}" using 2:(strcol(1) eq "{name}" ? $3 : NaN) '
                          f'with points pt {pt} ps 2 lc rgb "{colour}" notitle')
        lines.append("plot " + ", \\\n     ".join(series))
    # The key: every program's point style and name, across the whole width.
    lines += [
        f'set origin 0,{24 / height:.4f}',
        f'set size 1,{(bottom - 34) / height:.4f}',
        'unset title', 'unset xlabel', 'unset ylabel', 'unset grid', 'unset logscale x',
        'unset border', 'unset tics', 'set offsets 0,0,0,0',
        'set key center center horizontal maxrows 2 reverse Left width 3 samplen 1 box',
        "plot [0:1] [0:1] " + ", \\\n     ".join(
            f'NaN with points pt {PLOT_STYLES.get(n, ("#000000", 1))[1]} ps 2 '
            f'lc rgb "{PLOT_STYLES.get(n, ("#000000", 1))[0]}" title "{n}"' for n in names),
    ]
    lines.append('unset multiplot')
    r = subprocess.run(["gnuplot"], input=("\n".join(lines) + "\n").encode(),
                       capture_output=True)
    if r.returncode != 0:
        fail(f"gnuplot failed for {png}: {r.stderr.decode(errors='replace')}")
        return False
    return True


def make_plots(rows, inputs, out_dir, work, footer):
    """bench-INPUT.png for each input (compress and decompress side by side)
    and bench.png: the Calgary concatenation and the source tar, both
    directions, in one grid."""
    for inp in inputs:
        plot(rows, [inp], os.path.join(out_dir, f"bench-{inp}.png"), work, footer)
    grid = [i for i in ("calgary.cat", "src-100MB.tar") if i in inputs]
    if grid:
        plot(rows, grid, os.path.join(out_dir, "bench.png"), work, footer)


def versus_table(rows, inputs, base="talven -o 3"):
    """Each peer against talven -o 3 on each input, as ratios of the one run:
    size (peer / talven, below 1 the peer is smaller) and speed in each
    direction (peer MB/s / talven MB/s, above 1 the peer is faster), with the
    figures in which the peer wins named, so those rows are not lost in the
    big table."""
    by = {(r["program"], r["input"]): r for r in rows}
    out = []
    for inp in inputs:
        b = by.get((base, inp))
        if not b or b["compressed_bytes"] is None:
            continue
        bc = plot_points([b], inp, "compress")
        bd = plot_points([b], inp, "decompress")
        for r in rows:
            if r["input"] != inp or r["program"].startswith("talven") or r["compressed_bytes"] is None:
                continue
            size = r["compressed_bytes"] / b["compressed_bytes"]
            pc = plot_points([r], inp, "compress")
            pd = plot_points([r], inp, "decompress")
            cs = pc[0][1] / bc[0][1] if pc and bc else None
            ds = pd[0][1] / bd[0][1] if pd and bd else None
            wins = [w for w, won in (("smaller", size < 1), ("compresses faster", cs and cs > 1),
                                     ("decompresses faster", ds and ds > 1)) if won]
            out.append([INPUT_TITLES.get(inp, inp).split(",")[0], r["program"],
                        f"{8 * r['compressed_bytes'] / r['input_bytes']:.3f}",
                        f"{8 * b['compressed_bytes'] / b['input_bytes']:.3f}",
                        f"{size:.2f}", "-" if cs is None else f"{cs:.2f}",
                        "-" if ds is None else f"{ds:.2f}",
                        ", ".join(wins) if wins else "none"])
    return md_table(["input", "peer", "peer bits/byte", f"{base} bits/byte",
                     "size, peer / talven", "compress speed, peer / talven",
                     "decompress speed, peer / talven", "where the peer wins"], out)


# ---------------------------------------------------------------- targets

def text_with_runs(out, text_path, text_size, zeros):
    """`text_size` bytes of text, then `zeros` zero bytes: a long run."""
    with open(text_path, "rb") as f:
        text = f.read(text_size)
    with open(out + ".part", "wb") as o:
        o.write(text)
        left = zeros
        block = bytes(1 << 20)
        while left > 0:
            o.write(block[:min(left, len(block))])
            left -= min(left, len(block))
    os.replace(out + ".part", out)


class Job:
    """One command of the targets part, run once per round; `check` is the
    file its output must equal (a decompression), or None."""

    def __init__(self, key, argv, check=None, stdout=None):
        self.key, self.argv, self.check, self.stdout = key, argv, check, stdout
        self.runs = []


def targets_part(talven, untalven, inputs, rounds, timeout, work):
    """The issue's targets, each a ratio of two commands measured in the same
    rounds: every round runs every command once, in turn, and a ratio is the
    median over the rounds of (A's time / B's time) in that round, so a slow
    spell of a shared machine falls on both sides of each pair."""
    calgary, tar20, rand_small, rand_large, runs_file = (
        inputs["calgary"], inputs["tar20"], inputs["random"], inputs["random4"], inputs["runs"])
    text_same = inputs["text_same"]
    jobs = {}

    def job(key, argv, check=None, stdout=None):
        jobs[key] = Job(key, argv, check, stdout)

    def tlv(name):
        return os.path.join(work, name + ".tlv")

    def back(name):
        return os.path.join(work, name + ".back")

    def talven_c(name, path, order):
        job(f"talven {name} o{order}", [talven, "-o", str(order), "-f", path, "-c", tlv(f"{name}-o{order}")])

    def untalven_d(name, path, order):
        job(f"untalven {name} o{order}", [untalven, "-o", str(order), "-c", tlv(f"{name}-o{order}"),
                                          "-f", back(f"{name}-o{order}")], check=path)

    for name, path in (("calgary", calgary), ("tar20", tar20)):
        talven_c(name, path, 3)
        job(f"bzip2 {name}", ["bzip2", "-9", "-c", path], stdout=os.path.join(work, name + ".bz2"))
        job(f"7zz {name}", ["sh", "-c", 'rm -f "$1" && exec 7zz a -bd -m0=PPMd:o=6 -mmt1 "$1" "$2"',
                            "sh", os.path.join(work, name + ".7z"), path])
    talven_c("random", rand_small, 3)
    talven_c("random", rand_small, 7)
    talven_c("random4", rand_large, 3)
    talven_c("text", text_same, 3)
    for order in (0, 3):
        talven_c("runs", runs_file, order)
    talven_c("tar20", tar20, 7)
    # Decompressions follow their compressions within each round.
    untalven_d("calgary", calgary, 3)
    untalven_d("random", rand_small, 3)
    untalven_d("random", rand_small, 7)
    for order in (0, 3):
        untalven_d("runs", runs_file, order)
    untalven_d("tar20", tar20, 7)

    sequence = list(jobs.values())
    for rnd in range(rounds):
        for j in sequence:
            if j.runs and not j.runs[-1].ok:
                continue
            r = timed(j.argv, timeout, j.stdout)
            if r.ok and j.check:
                restored = j.argv[-1]
                if not same_file(restored, j.check):
                    r.status = "round trip FAILED"
                    fail(f"ROUND TRIP FAILED: {j.key}")
                os.unlink(restored)
            j.runs.append(r)
            log(f"  [targets round {rnd + 1}/{rounds}] {j.key:24} "
                f"{r.seconds if r.ok else r.status}")

    def pair_ratio(a, b, scale=1.0):
        ra, rb = jobs[a].runs, jobs[b].runs
        ratios = [x.seconds / y.seconds * scale for x, y in zip(ra, rb) if x.ok and y.ok]
        return statistics.median(ratios) if ratios else None

    def peak_mib(key):
        peaks = [r.rss_kib for r in jobs[key].runs if r.ok]
        return max(peaks) / 1024 if peaks else None

    def mb(path):
        return os.path.getsize(path) / MB

    lines = []
    rows = []

    def row(what, value, target, unit="", le=True):
        shown = "not measured" if value is None else f"{value:.2f}{unit}"
        met = "-" if value is None else ("met" if (value <= target if le else value >= target) else "MISSED")
        rows.append([what, shown, f"{'<=' if le else '>='} {target:g}{unit}", met])

    for name, label in (("calgary", f"Calgary, concatenated ({mb(calgary):.2f} MB)"),
                        ("tar20", f"`tar cf - /usr/include`, first {mb(tar20):g} MB")):
        row(f"{label}: talven -o 3 / bzip2 -9, compress time",
            pair_ratio(f"talven {name} o3", f"bzip2 {name}"), 0.67)
        row(f"{label}: talven -o 3 / 7-Zip PPMd o6 one thread, compress time",
            pair_ratio(f"talven {name} o3", f"7zz {name}"), 0.67)
    row(f"untalven / talven -o 3, Calgary (text)", pair_ratio("untalven calgary o3", "talven calgary o3"), 1.1)
    row(f"untalven / talven -o 3, {mb(rand_small):g} MB random bytes",
        pair_ratio("untalven random o3", "talven random o3"), 1.1)
    for order in (0, 3):
        row(f"untalven / talven -o {order}, long run ({mb(runs_file):g} MB: text, then zeros)",
            pair_ratio(f"untalven runs o{order}", f"talven runs o{order}"), 1.1)
    row(f"random / text time per byte, talven -o 3, {mb(rand_small):g} MB each",
        pair_ratio("talven random o3", "talven text o3", os.path.getsize(text_same) / os.path.getsize(rand_small)), 4)
    for key, path, what in (("talven random o3", rand_small, "talven"), ("untalven random o3", rand_small, "untalven"),
                            ("talven random4 o3", rand_large, "talven")):
        peak = peak_mib(key)
        row(f"{what} -o 3 peak memory per input byte, {mb(path):g} MB random bytes",
            None if peak is None else peak * MIB / os.path.getsize(path), 16, " B")
    for key, what in (("talven random o7", "talven"), ("untalven random o7", "untalven")):
        peak = peak_mib(key)
        row(f"{what} -o 7 peak memory per input byte, {mb(rand_small):g} MB random bytes",
            None if peak is None else peak * MIB / os.path.getsize(rand_small), 40, " B")
    row(f"talven -o 3 time, {mb(rand_large):g} MB / {mb(rand_small):g} MB random bytes (4x input)",
        pair_ratio("talven random4 o3", "talven random o3"), 5)
    for key, what in (("talven tar20 o7", "talven"), ("untalven tar20 o7", "untalven")):
        row(f"{what} -o 7 peak memory, `tar cf - /usr/include`, first {mb(tar20):g} MB",
            peak_mib(key), 64, " MiB")
    table = md_table(["target", "measured", "target", "status"], rows)
    lines.append(table)
    lines.append("")
    lines.append(f"Time ratios: median over {rounds} round(s) of the ratio within each round; "
                 f"memory: the highest peak resident set over the rounds.")
    return "\n".join(lines), {j.key: [r.seconds if r.ok else r.status for r in j.runs] for j in sequence}


# ---------------------------------------------------------------- inputs

def concat(out, folder):
    names = sorted(f for f in os.listdir(folder) if os.path.isfile(os.path.join(folder, f)))
    if not names:
        sys.exit(f"error: no files in {folder}")
    with open(out + ".part", "wb") as o:
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                shutil.copyfileobj(f, o)
    os.replace(out + ".part", out)


def source_tar(out, size, sort=True):
    """The first `size` bytes of a tar of /usr/include, in name order, or
    with sort=False as plain `tar cf - /usr/include` makes it (in the order
    the file system lists the folders: the input the targets were set on)."""
    argv = ["tar", "--sort=name", "-cf", "-", "-C", "/usr", "include"] if sort else \
        ["tar", "-cf", "-", "/usr/include"]
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    left = size
    with open(out + ".part", "wb") as o:
        while left > 0:
            chunk = p.stdout.read(min(left, 1 << 20))
            if not chunk:
                break
            o.write(chunk)
            left -= len(chunk)
    p.stdout.close()
    p.kill()
    p.wait()
    os.replace(out + ".part", out)
    got = os.path.getsize(out)
    if got < size:
        log(f"warning: the tar of /usr/include has only {got:,} bytes, not {size:,}; "
            f"using all of it")


def prefix(out, src, size):
    with open(src, "rb") as f, open(out + ".part", "wb") as o:
        o.write(f.read(size))
    os.replace(out + ".part", out)


def random_bytes(out, size, seed):
    rng = random.Random(seed)
    with open(out + ".part", "wb") as o:
        left = size
        while left > 0:
            n = min(left, 1 << 22)
            o.write(rng.randbytes(n))
            left -= n
    os.replace(out + ".part", out)


def ensure(path, make, *args):
    if not os.path.exists(path):
        log(f"making {os.path.basename(path)}")
        make(path, *args)
    return path


# ---------------------------------------------------------------- machine

def machine_info():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = "?"
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal"):
                    mem = f"{int(line.split()[1]) / 1024 / 1024:.1f} GiB"
    except OSError:
        pass
    return {"nproc": os.cpu_count(), "cpu": cpu, "memory": mem,
            "kernel": platform.release(), "python": platform.python_version()}


def versions():
    cmds = {"gzip": ["gzip", "--version"], "bzip2": ["bzip2", "--help"],
            "xz": ["xz", "--version"], "zstd": ["zstd", "--version"],
            "brotli": ["brotli", "--version"], "7zz": ["7zz", "i"]}
    out = {}
    for name, cmd in cmds.items():
        try:
            r = subprocess.run(cmd, capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
            text = (r.stdout + r.stderr).decode(errors="replace")
            line = next((l.strip() for l in text.splitlines() if l.strip()), "?")
            out[name] = line
        except (OSError, subprocess.TimeoutExpired):
            out[name] = "?"
    return out


def git_revision(repo):
    try:
        rev = subprocess.run(["git", "-C", repo, "rev-parse", "--short", "HEAD"],
                             capture_output=True, text=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", repo, "status", "--porcelain", "--", "src",
                                "CMakeLists.txt"], capture_output=True, text=True).stdout.strip()
        return rev + (" with uncommitted changes in src/" if dirty else "")
    except OSError:
        return "?"


def build_type(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "(none)"
    except OSError:
        pass
    return "unknown"


def missing_packages():
    missing = []
    for cmd, pkg in PACKAGES.items():
        if shutil.which(cmd) is None and pkg not in missing:
            missing.append(pkg)
    return missing


def replot(results_json, out_dir, revision):
    """The plots and the peers' table again from a finished run's figures."""
    with open(results_json) as f:
        results = json.load(f)
    rows = results.get("main")
    if not rows:
        log(f"error: {results_json} has no main part to plot")
        return 2
    inputs = list(dict.fromkeys(r["input"] for r in rows))
    info = results["machine"]
    revision = revision or results.get("revision", "unknown")
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        make_plots(rows, inputs, out_dir, work,
                   f"{info['cpu']}, {info['nproc']} processors, shared; "
                   f"talven revision {revision}")
    print(versus_table(rows, inputs))
    log(f"written: {out_dir}/bench.png and bench-INPUT.png")
    return 1 if failures else 0


# ---------------------------------------------------------------- main

def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(here)
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build-dir", default=os.path.join(repo, "build", "bench-release"),
                    help="where talven and untalven were built")
    ap.add_argument("--out-dir", default=os.path.join(repo, "build", "bench"),
                    help="where results and inputs go (default build/bench)")
    ap.add_argument("--corpus", default=os.environ.get("TALVEN_CORPUS_DIR")
                    or os.path.join(repo, "..", "shared", "corpus"),
                    help="folder with calgary/ and canterbury/ (default: TALVEN_CORPUS_DIR, "
                         "else ../shared/corpus beside the repository)")
    ap.add_argument("--runs", type=int, default=3, help="runs per measurement (median)")
    ap.add_argument("--timeout", type=float, default=300, help="seconds allowed per run")
    ap.add_argument("--parts", default="targets,main,scaling,order7",
                    help="comma-separated: targets, main, scaling, order7")
    ap.add_argument("--quick", action="store_true",
                    help="short run: the targets part only, on smaller random inputs, "
                         "3 rounds (also QUICK=1 in the environment)")
    ap.add_argument("--revision", help="what was built, for the report "
                    "(default: the work tree's git revision)")
    ap.add_argument("--replot", metavar="RESULTS_JSON",
                    help="measure nothing: remake the plots and print the table of where "
                         "the peers win from the results.json of an earlier run")
    ap.add_argument("--docs", action="store_true",
                    help="copy bench.md and bench.png to docs/ when the run is complete")
    args = ap.parse_args()
    if args.replot:
        return replot(args.replot, os.path.abspath(args.out_dir), args.revision)
    quick = args.quick or os.environ.get("QUICK", "") not in ("", "0")
    if quick:
        args.parts = "targets"
    parts = set(args.parts.split(","))

    missing = missing_packages()
    if missing:
        log("error: commands missing. Install them with:")
        log("  apt-get install " + " ".join(missing))
        return 2
    talven = os.path.join(args.build_dir, "talven")
    untalven = os.path.join(args.build_dir, "untalven")
    if not os.access(talven, os.X_OK):
        log(f"error: {talven} not found; build it first (bench/run_bench.sh does)")
        return 2
    if not os.access(untalven, os.X_OK):
        log(f"note: {untalven} not built yet: decompression rows of talven are skipped")
        untalven = None
    for sub in ("calgary", "canterbury"):
        if not os.path.isdir(os.path.join(args.corpus, sub)):
            log(f"error: corpus folder {os.path.join(args.corpus, sub)} not found")
            return 2

    out_dir = os.path.abspath(args.out_dir)
    data = os.path.join(out_dir, "data")
    work = os.path.join(out_dir, "work")
    os.makedirs(data, exist_ok=True)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    global scratch
    scratch = work

    started = time.time()
    info = machine_info()
    header = [
        "# Talven benchmark",
        "",
        f"Measured {datetime.date.today().isoformat()} on {info['nproc']} processors "
        f"(`nproc`), CPU: {info['cpu']}, {info['memory']} of memory, Linux {info['kernel']}. "
        f"Talven revision {args.revision or git_revision(repo)}, build type {build_type(args.build_dir)}.",
        "",
        f"Median of {args.runs} run(s) per figure, programs taking turns in each round; "
        f"each run limited to {args.timeout:g} s. MB = 10^6 bytes, MiB = 2^20 bytes; "
        f"speeds are input bytes per second for both directions; peak memory is the "
        f"maximum resident set size (`/usr/bin/time -f %M`). Every decompression is "
        f"compared with its input. Peers run single-threaded (`-T1` for xz and zstd, "
        f"`-mmt1` for 7-Zip).",
        "",
        "Peer versions: " + "; ".join(f"{k}: {v}" for k, v in versions().items()),
    ]
    if quick:
        header += ["", f"**Short run: the targets only, {args.runs} rounds, random inputs of "
                   "2.5 and 10 MB.**"]
    sections = ["\n".join(header)]
    results = {"machine": info, "runs": args.runs, "timeout": args.timeout,
               "revision": args.revision or git_revision(repo)}

    tar100 = os.path.join(data, "src-100MB.tar")
    need_tar = not quick and (parts & {"main", "scaling", "order7"})
    if need_tar:
        ensure(tar100, source_tar, 100 * MB)
    tar_size = os.path.getsize(tar100) if need_tar else 0

    if "targets" in parts:
        rand_mb = 2.5 if quick else 5
        tar20 = ensure(os.path.join(data, "plain-20MB.tar"), source_tar, 20 * MB, False)
        rand_size = int(rand_mb * MB)
        t_inputs = {
            "calgary": ensure(os.path.join(data, "calgary.cat"), concat,
                              os.path.join(args.corpus, "calgary")),
            "tar20": tar20,
            "random": ensure(os.path.join(data, f"random-{rand_mb:g}MB"), random_bytes, rand_size, 4),
            "random4": ensure(os.path.join(data, f"random-{4 * rand_mb:g}MB"), random_bytes,
                              4 * rand_size, 4),
            "text_same": ensure(os.path.join(data, f"plain-{rand_mb:g}MB.tar"), prefix, tar20, rand_size),
            "runs": ensure(os.path.join(data, "text1MB-zeros40MB"), text_with_runs, tar20, MB, 40 * MB),
        }
        if untalven is None:
            log("targets: untalven not built, skipped")
        else:
            log(f"targets: {args.runs} round(s)")
            text, raw = targets_part(talven, untalven, t_inputs, args.runs, args.timeout, work)
            sections.append("## The targets of the speed work, as ratios within this run\n\n" + text)
            results["targets"] = raw

    main_cells = []
    if "main" in parts:
        inputs = [("calgary.cat", ensure(os.path.join(data, "calgary.cat"), concat,
                                         os.path.join(args.corpus, "calgary")))]
        if not quick:
            inputs.append(("canterbury.cat", ensure(os.path.join(data, "canterbury.cat"),
                                                    concat,
                                                    os.path.join(args.corpus, "canterbury"))))
            inputs.append(("src-100MB.tar", tar100))
        progs = [talven_program(talven, untalven, 3), talven_program(talven, untalven, 5),
                 talven_best(talven, untalven)]
        progs += peers()
        log(f"main: {len(progs)} programs x {len(inputs)} inputs x {args.runs} run(s)")
        for name, path in inputs:
            cells = [Cell(p, name, path) for p in progs]
            measure_alternating(cells, args.runs, work, args.timeout, name)
            main_cells += cells
        notes = ["- talven rows: decompression is untalven at the same order."]
        notes += sorted({f"- {p.name}: {p.note}" for p in progs if p.note})
        sections.append("## Compression of each program on each input\n\n"
                        + main_table(main_cells)
                        + "\n\n" + "\n".join(notes))
        sections.append("### Targets, as ratios within this run\n\n"
                        + ratios(main_cells, [n for n, _ in inputs]))
        main_rows = [c.to_json() for c in main_cells]
        sections.append("### Where the peers win\n\n"
                        "Each peer against talven -o 3 on the same input, in this run: "
                        "compressed size over talven's (below 1: the peer is smaller) and "
                        "MB/s over talven's (above 1: the peer is faster; decompression "
                        "is untalven).\n\n" + versus_table(main_rows, [n for n, _ in inputs]))
        results["main"] = main_rows
        make_plots(main_rows, [n for n, _ in inputs], out_dir, work,
                   f"{info['cpu']}, {info['nproc']} processors, shared; "
                   f"talven revision {args.revision or git_revision(repo)}")

    if "scaling" in parts:
        prog = talven_program(talven, untalven, 3)
        series = {"text": [], "random": []}
        for size in (12_500_000, 25 * MB, 50 * MB, 100 * MB):
            size = min(size, tar_size)
            p = ensure(os.path.join(data, f"src-{size / MB:g}MB.tar"), prefix, tar100, size)
            series["text"].append(Cell(prog, f"src-{size / MB:g}MB.tar", p))
        for size in (5 * MB, 10 * MB, 20 * MB, 40 * MB):
            p = ensure(os.path.join(data, f"random-{size // MB}MB"), random_bytes, size, 4)
            series["random"].append(Cell(prog, f"random-{size // MB}MB", p))
        log(f"scaling: talven -o 3 on {sum(map(len, series.values()))} inputs x "
            f"{args.runs} run(s)")
        for kind, cells in series.items():
            for rnd in range(args.runs):
                for i, c in enumerate(cells):
                    if c.dead:
                        continue
                    # A larger input of a series that already timed out would too.
                    if any(p.dead and ("timeout" in p.dead or p.dead.startswith("skipped"))
                           for p in cells[:i]):
                        c.dead = "skipped: a smaller input timed out"
                        c.comp.append(Run(status="skipped"))
                        continue
                    t0 = time.perf_counter()
                    c.measure_once(work, args.timeout)
                    log(f"  [scaling round {rnd + 1}/{args.runs}] {c.inp_name:16} "
                        f"{time.perf_counter() - t0:7.2f} s  {c.dead or ''}")
        table, text = scaling_report(series)
        sections.append("## Scaling: talven and untalven at order 3\n\n"
                        "Prefixes of the source tar, and seeded random bytes (incompressible). "
                        "Per-byte cost must stay flat as the input grows.\n\n"
                        + table + "\n\n" + text)
        results["scaling"] = {k: [c.to_json() for c in v] for k, v in series.items()}

    if "order7" in parts:
        prog = talven_program(talven, untalven, 7)
        size20 = min(20 * MB, tar_size)
        cells = [Cell(prog, f"src-{size20 / MB:g}MB.tar",
                      ensure(os.path.join(data, f"src-{size20 / MB:g}MB.tar"), prefix, tar100,
                             size20)),
                 Cell(prog, "src-100MB.tar", tar100)]
        log("order7: talven -o 7, one run per input")
        measure_alternating(cells, 1, work, args.timeout, "order 7")
        table, text = order7_report(cells)
        sections.append("## Memory at order 7 (one run each)\n\n" + table + "\n\n" + text)
        results["order7"] = [c.to_json() for c in cells]

    elapsed = time.time() - started
    if failures:
        sections.append("## FAILURES\n\n" + "\n".join(f"- {f}" for f in failures))
    sections.append(f"Benchmark wall time: {elapsed / 60:.1f} min.")
    report = "\n\n".join(sections) + "\n"
    with open(os.path.join(out_dir, "bench.md"), "w") as f:
        f.write(report)
    results["failures"] = failures
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    shutil.rmtree(work, ignore_errors=True)
    print(report)
    log(f"written: {os.path.join(out_dir, 'bench.md')}, results.json, bench*.png")

    if args.docs:
        if failures:
            log("not copying to docs/: the run had failures")
        else:
            docs = os.path.join(repo, "docs")
            os.makedirs(docs, exist_ok=True)
            shutil.copyfile(os.path.join(out_dir, "bench.md"), os.path.join(docs, "bench.md"))
            if os.path.exists(os.path.join(out_dir, "bench.png")):
                shutil.copyfile(os.path.join(out_dir, "bench.png"),
                                os.path.join(docs, "bench.png"))
            log("copied bench.md and bench.png to docs/")
    if failures:
        log(f"{len(failures)} FAILURE(S):")
        for f in failures:
            log("  " + f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
