#!/usr/bin/env bash
# Build talven and untalven in Release mode and run the benchmark against the
# usual compressors.
#
#   bench/run_bench.sh [--head | BUILD_DIR] [options of bench/bench.py]
#
# BUILD_DIR defaults to build/bench-release, built from the work tree. With
# --head the last commit is built instead, from a clean copy of it in
# build/bench-head, so that edits in progress do not enter the figures.
# Results go to build/bench/ (bench.md, results.json, bench.png).
# QUICK=1 (or --quick) makes a short run of a few minutes: only the targets
# of the speed work, each a ratio of two commands measured in the same three
# rounds. Options of bench.py: --runs N, --timeout SECONDS, --parts
# targets,main,scaling,order7, --docs (copy the results to docs/); see
# `python3 bench/bench.py --help`.
#
# Nothing is installed here: the script names the Debian packages it needs
# when they are missing.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

need=()
for c in python3:python3 cmake:cmake ninja:ninja-build g++:g++ git:git \
         gzip:gzip bzip2:bzip2 xz:xz-utils zstd:zstd brotli:brotli 7zz:7zip \
         gnuplot:gnuplot-nox /usr/bin/time:time tar:tar cmp:diffutils; do
    command -v "${c%%:*}" >/dev/null 2>&1 || need+=("${c#*:}")
done
if [[ ${#need[@]} -gt 0 ]]; then
    echo "The benchmark needs these Debian packages: apt-get install ${need[*]}" >&2
    exit 2
fi

src_dir=$repo
build_dir=$repo/build/bench-release
revision=()
if [[ "${1:-}" == "--head" ]]; then
    shift
    src_dir=$repo/build/bench-head/src
    build_dir=$repo/build/bench-head/build
    rm -rf "$src_dir"
    mkdir -p "$src_dir"
    git -C "$repo" archive HEAD | tar -x -C "$src_dir"
    revision=(--revision "$(git -C "$repo" rev-parse --short HEAD) (committed tree)")
elif [[ $# -gt 0 && "$1" != -* ]]; then
    build_dir=$(realpath -m "$1")
    shift
fi

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    # The release preset's settings, so that the figures are those of the
    # programs as installed.
    cmake -S "$src_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DTALVEN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build_dir" >/dev/null || {
    echo "error: building talven in $build_dir failed" >&2
    exit 2
}

exec python3 "$repo/bench/bench.py" --build-dir "$build_dir" "${revision[@]}" "$@"
