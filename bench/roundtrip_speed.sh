#!/usr/bin/env bash
# Compression and decompression speed of talven and untalven on the corpus,
# one run per file on this machine, as a Markdown table.
#
#   bench/roundtrip_speed.sh [BUILD_DIR [ORDER]]
#
# BUILD_DIR holds the talven and untalven binaries (default build/release,
# made by `cmake --preset release && cmake --build --preset release`);
# ORDER defaults to 3. The corpus is the folder named by TALVEN_CORPUS_DIR
# (the setting the test suite and fuzz/run.sh read), else ../shared/corpus
# beside the repository. Every file is also checked to come back
# unchanged; the script fails if one does not.
#
# Columns: file, size in bytes, compressed size in bytes, bits per byte of
# the compressed file, and speed in MB/s (10^6 bytes of the original per
# second of wall-clock time) of compression and of decompression. The last
# row sums the corpus. Very small files are timed coarsely: the start-up of
# a process weighs on them.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/release}
order=${2:-3}
corpus=${TALVEN_CORPUS_DIR:-$repo/../shared/corpus}
talven=$build/talven
untalven=$build/untalven

for program in "$talven" "$untalven"; do
    if [[ ! -x "$program" ]]; then
        echo "no $program: build it first (cmake --preset release && cmake --build --preset release)" >&2
        exit 2
    fi
done
if [[ ! -d "$corpus/calgary" || ! -d "$corpus/canterbury" ]]; then
    echo "corpus folder '$corpus' not found (set TALVEN_CORPUS_DIR)" >&2
    exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Wall-clock seconds of a command, its output discarded.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

row() {  # name size compressed compress_seconds decompress_seconds
    awk -v n="$1" -v s="$2" -v c="$3" -v tc="$4" -v td="$5" 'BEGIN {
        printf "| %s | %d | %d | %.3f | %.2f | %.2f |\n", n, s, c, c * 8 / s, s / 1e6 / tc, s / 1e6 / td }'
}

echo "Order $order, $(uname -m), $(nproc) cores, one run; MB/s of original data."
echo
echo "| file | size | compressed | bits/byte | compress MB/s | decompress MB/s |"
echo "|---|---:|---:|---:|---:|---:|"
total_size=0 total_compressed=0 total_tc=0 total_td=0
while IFS= read -r file; do
    name=${file#"$corpus"/}
    size=$(stat -c %s "$file")
    tc=$(seconds "$talven" -o "$order" -f "$file" -c "$scratch/c")
    td=$(seconds "$untalven" -o "$order" -c "$scratch/c" -f "$scratch/d")
    if ! cmp -s "$file" "$scratch/d"; then
        echo "$name did not come back unchanged" >&2
        exit 1
    fi
    compressed=$(stat -c %s "$scratch/c")
    row "$name" "$size" "$compressed" "$tc" "$td"
    total_size=$((total_size + size))
    total_compressed=$((total_compressed + compressed))
    total_tc=$(awk -v a="$total_tc" -v b="$tc" 'BEGIN { printf "%.6f", a + b }')
    total_td=$(awk -v a="$total_td" -v b="$td" 'BEGIN { printf "%.6f", a + b }')
done < <(find "$corpus/calgary" "$corpus/canterbury" -maxdepth 1 -type f | sort)
row "**all files**" "$total_size" "$total_compressed" "$total_tc" "$total_td"
