#!/usr/bin/env python3
"""Instructions per byte of talven and untalven, counted by callgrind, for a
base revision and the work tree side by side.

    bench/instructions.py [--base REV] [--full] [--orders 1,3,5,7]
                          [--inputs head1m,calgary,tar20] [--jobs N]

Instruction counts do not depend on the machine's load, so unlike times they
can be compared across runs; they are still measured here for both sides in
one run, from one set of inputs, so that the ratio needs nothing else.

What it does:
  - builds REV (default 7859d82, the revision the hot-path work is measured
    against) from a clean `git archive` of it, and the work tree, both with
    the release preset's settings, in build/instructions/;
  - makes the inputs once in build/instructions/data/: `calgary` (the
    Calgary corpus concatenated in name order, from TALVEN_CORPUS_DIR or
    ../shared/corpus beside the repository), `head1m` (its first 1 MB) and
    `tar20` (the first 20 MB of a plain `tar cf - /usr/include`, in the file
    system's order);
  - runs every (input, order) pair through both revisions' talven and then
    untalven under `valgrind --tool=callgrind`, several at a time;
  - checks that both revisions wrote the same bytes and that untalven gave
    the input back: a difference is a failure (exit status 1), whatever the
    counts say;
  - prints one Markdown row per input, order and direction: instructions
    per input byte of each revision and the ratio work / base, with the
    goal of the hot-path work beside it (0.5 at order 3, 0.7 elsewhere).

By default order 3 runs on all three inputs and orders 1, 5 and 7 on the
first 1 MB; --full runs every order on every input (the order-7 runs of the
tar take a long while under callgrind). Only the standard library is used;
valgrind (Debian's `valgrind`) must be installed.
"""

import argparse
import concurrent.futures
import filecmp
import os
import re
import shutil
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BASE = "7859d82"
GOAL_ORDER3 = 0.5      # work / base at order 3
GOAL_OTHERS = 0.7      # work / base at the other orders
MB = 1_000_000


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def build(src, build_dir, cxx_flags=None):
    """Configures (once) and builds the programs with the release preset's
    settings, and `cxx_flags` when given (-g, for counts by source line)."""
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        extra = [f"-DCMAKE_CXX_FLAGS={cxx_flags}"] if cxx_flags else []
        run(["cmake", "-S", src, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON", "-DTALVEN_BUILD_TESTS=OFF"] + extra,
            stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "--target", "talven", "untalven"], stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "talven"), os.path.join(build_dir, "untalven")


def base_tree(rev, work):
    """A clean copy of REV's files, made again when REV names another commit."""
    sha = run(["git", "-C", REPO, "rev-parse", "--verify", rev + "^{commit}"],
              capture_output=True, text=True).stdout.strip()
    src = os.path.join(work, "base-src")
    stamp = os.path.join(work, "base-rev")
    if not (os.path.isdir(src) and os.path.exists(stamp) and open(stamp).read() == sha):
        shutil.rmtree(src, ignore_errors=True)
        shutil.rmtree(os.path.join(work, "base-build"), ignore_errors=True)
        os.makedirs(src)
        archive = subprocess.Popen(["git", "-C", REPO, "archive", sha], stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", src], stdin=archive.stdout)
        archive.wait()
        with open(stamp, "w") as f:
            f.write(sha)
    return src, sha[:7]


def make_inputs(data):
    os.makedirs(data, exist_ok=True)
    corpus = os.environ.get("TALVEN_CORPUS_DIR") or os.path.join(REPO, "..", "shared", "corpus")
    calgary = os.path.join(data, "calgary")
    if not os.path.exists(calgary):
        folder = os.path.join(corpus, "calgary")
        if not os.path.isdir(folder):
            sys.exit(f"error: no corpus at {corpus} (set TALVEN_CORPUS_DIR)")
        with open(calgary + ".part", "wb") as out:
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    shutil.copyfileobj(f, out)
        os.replace(calgary + ".part", calgary)
    head = os.path.join(data, "head1m")
    if not os.path.exists(head):
        with open(calgary, "rb") as f, open(head + ".part", "wb") as out:
            out.write(f.read(MB))
        os.replace(head + ".part", head)
    tar = os.path.join(data, "tar20")
    if not os.path.exists(tar):
        tar_proc = subprocess.Popen(["tar", "-cf", "-", "/usr/include"], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
        with open(tar + ".part", "wb") as out:
            out.write(tar_proc.stdout.read(20 * MB))
        tar_proc.kill()
        tar_proc.wait()
        os.replace(tar + ".part", tar)
    return {"head1m": head, "calgary": calgary, "tar20": tar}


COLLECTED = re.compile(r"Collected\s*:\s*(\d+)")


def instructions(argv, out_dir, tag):
    """Runs argv under callgrind and returns the instructions it executed."""
    log_file = os.path.join(out_dir, tag + ".log")
    run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", f"--log-file={log_file}"]
        + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(log_file) as f:
        match = COLLECTED.search(f.read())
    if not match:
        raise RuntimeError(f"callgrind printed no count for {' '.join(argv)} (see {log_file})")
    return int(match.group(1))


def measure(programs, side, name, path, order, out_dir):
    """Both directions of one side on one input; returns the counts and the
    stream's path."""
    talven, untalven = programs
    stream = os.path.join(out_dir, f"{side}.{name}.o{order}.tlv")
    back = os.path.join(out_dir, f"{side}.{name}.o{order}.out")
    comp = instructions([talven, "-o", str(order), "-f", path, "-c", stream], out_dir,
                        f"{side}.{name}.o{order}.c")
    decomp = instructions([untalven, "-o", str(order), "-c", stream, "-f", back], out_dir,
                          f"{side}.{name}.o{order}.d")
    same = filecmp.cmp(path, back, shallow=False)
    os.remove(back)
    return comp, decomp, stream, same


def check_streams(failures, label, base_name, base_stream, work_stream, base_same, work_same):
    """Adds to `failures` what went wrong on one input: the two sides wrote
    other bytes, or an untalven did not give the input back."""
    if not filecmp.cmp(base_stream, work_stream, shallow=False):
        failures.append(f"{label}: the work tree writes other bytes than {base_name}")
    for side, same in (("base", base_same), ("work", work_same)):
        if not same:
            failures.append(f"{label}: untalven ({side}) did not give the input back")


def report_failures(failures):
    """Prints the failures; the exit status: 1 when there are any."""
    for f in failures:
        print(f"FAILED: {f}")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--base", default=DEFAULT_BASE, help="the revision to compare with")
    ap.add_argument("--full", action="store_true", help="every order on every input")
    ap.add_argument("--orders", help="comma-separated orders (overrides the default plan)")
    ap.add_argument("--inputs", help="comma-separated inputs among head1m, calgary, tar20")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    args = ap.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("error: valgrind is needed (apt-get install valgrind)")

    work = os.path.join(REPO, "build", "instructions")
    runs_dir = os.path.join(work, "runs")
    shutil.rmtree(runs_dir, ignore_errors=True)
    os.makedirs(runs_dir)
    inputs = make_inputs(os.path.join(work, "data"))
    base_src, base_name = base_tree(args.base, work)
    log(f"building {base_name} and the work tree ...")
    sides = {"base": build(base_src, os.path.join(work, "base-build")),
             "work": build(REPO, os.path.join(work, "work-build"))}

    names = args.inputs.split(",") if args.inputs else list(inputs)
    for n in names:
        if n not in inputs:
            sys.exit(f"error: unknown input {n!r}")
    if args.orders:
        plan = [(n, int(o)) for n in names for o in args.orders.split(",")]
    elif args.full:
        plan = [(n, o) for n in names for o in (1, 3, 5, 7)]
    else:
        plan = [(n, 3) for n in names] + [(n, o) for n in names if n == "head1m" for o in (1, 5, 7)]

    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for name, order in plan:
            for side, programs in sides.items():
                jobs[(name, order, side)] = pool.submit(measure, programs, side, name, inputs[name],
                                                        order, runs_dir)
    failures = []
    print(f"Instructions per input byte (callgrind), {base_name} against the work tree.\n")
    print(f"| input | order | direction | {base_name} | work tree | work / {base_name} | goal |")
    print("|---|---:|---|---:|---:|---:|---:|")
    for name, order in plan:
        size = os.path.getsize(inputs[name])
        base_c, base_d, base_stream, base_same = jobs[(name, order, "base")].result()
        work_c, work_d, work_stream, work_same = jobs[(name, order, "work")].result()
        check_streams(failures, f"{name} at order {order}", base_name, base_stream, work_stream,
                      base_same, work_same)
        goal = GOAL_ORDER3 if order == 3 else GOAL_OTHERS
        for direction, b, w in (("compress", base_c, work_c), ("decompress", base_d, work_d)):
            ratio = w / b
            mark = "" if ratio <= goal else " (missed)"
            print(f"| {name} | {order} | {direction} | {b / size:.1f} | {w / size:.1f} | "
                  f"{ratio:.3f}{mark} | {goal} |")
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
