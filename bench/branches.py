#!/usr/bin/env python3
"""Conditional branches and mispredicted branches per byte of talven and
untalven, by cachegrind's branch simulation, for a base revision and the
work tree side by side, with the lines that mispredict most.

    bench/branches.py [--base REV] [--order N] [--inputs head1m,calgary,random1m]
                      [--top N] [--jobs N]

What it does:
  - builds REV (default 7859d82) and the work tree as bench/instructions.py
    does, with -g (the same code, with its source lines), beside its builds
    in build/instructions/, and makes the same inputs there, plus `random1m`: 1 MB of bytes from a seeded generator,
    the same on every machine;
  - runs every input through both revisions' talven and then untalven
    under `valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes`,
    several at a time;
  - checks that both revisions wrote the same bytes and that untalven gave
    the input back: a difference is a failure (exit status 1);
  - prints one Markdown row per input and direction (conditional branches
    and mispredicts per input byte of each side, and the ratio of the
    mispredicts), then, for each direction, the work tree's source lines
    with the most mispredicts on the first input, with their share.

Read the figures as a census, not as time. The simulated predictor is a
small table of two-bit counters indexed by the address and a short global
history, much simpler than a current core's: a branch it mispredicts on
every third run may cost a current core nothing, and a change that halves
its count may leave the time where it was. Whether a change pays is told
by timing both sides in turn on the same machine. Only the standard library
is used; valgrind (Debian's `valgrind`) must be installed.
"""

import argparse
import collections
import concurrent.futures
import filecmp
import os
import random
import shutil
import subprocess
import sys

import instructions as common  # the builds, the base tree and the inputs

MB = 1_000_000
RANDOM_SEED = 20


def random_input(data):
    """1 MB of seeded pseudo-random bytes, made once."""
    os.makedirs(data, exist_ok=True)
    path = os.path.join(data, "random1m")
    if not os.path.exists(path):
        with open(path + ".part", "wb") as out:
            out.write(random.Random(RANDOM_SEED).randbytes(MB))
        os.replace(path + ".part", path)
    return path


def read_census(path):
    """Totals and per-line counts of a cachegrind output file: returns
    ({event: total}, {(file, line): {event: count}})."""
    events = []
    lines = collections.defaultdict(collections.Counter)
    source = None
    with open(path) as f:
        for row in f:
            if row.startswith("events:"):
                events = row.split()[1:]
            elif row.startswith("fl="):
                source = row[3:].strip()
            elif row[:1].isdigit() and source is not None:
                fields = row.split()
                counts = lines[(source, int(fields[0]))]
                for event, value in zip(events, fields[1:]):
                    counts[event] += int(value)
    totals = collections.Counter()
    for counts in lines.values():
        totals.update(counts)
    return totals, lines


def census(argv, out_dir, tag):
    """Runs argv under cachegrind's branch simulation; returns read_census()."""
    out_file = os.path.join(out_dir, tag + ".cg")
    common.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", "--branch-sim=yes",
                f"--cachegrind-out-file={out_file}", f"--log-file={out_file}.log"] + argv,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_census(out_file)


def measure(programs, side, name, path, order, out_dir):
    """Both directions of one side on one input."""
    talven, untalven = programs
    stream = os.path.join(out_dir, f"{side}.{name}.o{order}.tlv")
    back = os.path.join(out_dir, f"{side}.{name}.o{order}.out")
    comp = census([talven, "-o", str(order), "-f", path, "-c", stream], out_dir, f"{side}.{name}.o{order}.c")
    decomp = census([untalven, "-o", str(order), "-c", stream, "-f", back], out_dir, f"{side}.{name}.o{order}.d")
    same = filecmp.cmp(path, back, shallow=False)
    os.remove(back)
    return comp, decomp, stream, same


def source_line(path, line):
    try:
        with open(path, errors="replace") as f:
            for number, text in enumerate(f, 1):
                if number == line:
                    return text.strip()
    except OSError:
        pass
    return ""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--base", default=common.DEFAULT_BASE, help="the revision to compare with")
    ap.add_argument("--order", type=int, default=3)
    ap.add_argument("--inputs", default="head1m,calgary,random1m",
                    help="comma-separated inputs among head1m, calgary, tar20, random1m")
    ap.add_argument("--top", type=int, default=12, help="source lines listed per direction")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    args = ap.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("error: valgrind is needed (apt-get install valgrind)")

    work = os.path.join(common.REPO, "build", "instructions")
    runs_dir = os.path.join(work, "branch-runs")
    shutil.rmtree(runs_dir, ignore_errors=True)
    os.makedirs(runs_dir)
    data = os.path.join(work, "data")
    names = args.inputs.split(",")
    inputs = {"random1m": random_input(data)}
    if any(n != "random1m" for n in names):
        inputs.update(common.make_inputs(data))
    for n in names:
        if n not in inputs:
            sys.exit(f"error: unknown input {n!r}")
    base_src, base_name = common.base_tree(args.base, work)
    common.log(f"building {base_name} and the work tree ...")
    # With -g, which leaves the code as it is, so that the counts have lines.
    sides = {"base": common.build(base_src, os.path.join(work, "base-build-g"), "-g"),
             "work": common.build(common.REPO, os.path.join(work, "work-build-g"), "-g")}

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {(name, side): pool.submit(measure, programs, side, name, inputs[name], args.order, runs_dir)
                for name in names for side, programs in sides.items()}
        results = {key: job.result() for key, job in jobs.items()}

    failures = []
    print(f"Branches per input byte at order {args.order} (cachegrind's branch simulation), "
          f"{base_name} against the work tree.\n")
    print(f"| input | direction | branches {base_name} | branches work | mispredicts {base_name} | "
          f"mispredicts work | work / {base_name} |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for name in names:
        size = os.path.getsize(inputs[name])
        base_c, base_d, base_stream, base_same = results[(name, "base")]
        work_c, work_d, work_stream, work_same = results[(name, "work")]
        common.check_streams(failures, name, base_name, base_stream, work_stream, base_same, work_same)
        for direction, (b, _), (w, _) in (("compress", base_c, work_c), ("decompress", base_d, work_d)):
            print(f"| {name} | {direction} | {b['Bc'] / size:.2f} | {w['Bc'] / size:.2f} | "
                  f"{b['Bcm'] / size:.3f} | {w['Bcm'] / size:.3f} | {w['Bcm'] / b['Bcm']:.3f} |")

    first = names[0]
    size = os.path.getsize(inputs[first])
    work_c, work_d = results[(first, "work")][:2]
    for direction, (totals, lines) in (("talven", work_c), ("untalven", work_d)):
        print(f"\nThe work tree's {direction} on {first}: the lines that mispredict most.\n")
        print("| line | mispredicts / byte | share | executed / byte | source |")
        print("|---|---:|---:|---:|---|")
        ranked = sorted(lines.items(), key=lambda item: -item[1]["Bcm"])[:args.top]
        for (path, line), counts in ranked:
            where = os.path.relpath(path, common.REPO) if path.startswith(common.REPO) else os.path.basename(path)
            text = source_line(path, line).replace("|", "\\|")
            print(f"| {where}:{line} | {counts['Bcm'] / size:.3f} | {counts['Bcm'] / totals['Bcm']:.1%} | "
                  f"{counts['Bc'] / size:.2f} | `{text}` |")
    return common.report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
