#!/usr/bin/env bash
# Compute the SHA-256 digest of talven's output for every corpus file at
# every order, and write them as the golden digest file.
#
#   tests/golden/make_digests.sh TALVEN CORPUS_DIR [OUT]
#
# TALVEN      the talven executable to run
# CORPUS_DIR  the folder holding calgary/ and canterbury/ (../shared/corpus
#             beside the repo)
# OUT         where to write the digests; default corpus_digests.txt beside
#             this script, "-" for standard output
#
# Environment: ORDERS (default "-1 0 1 2 3 4 5 6 7") picks the orders,
# JOBS (default: the number of processors) how many runs go at once,
# WORK_DIR (default: a fresh temporary folder, removed at the end) where the
# compressed files are written.
#
# One line per (order, file): "ORDER PATH DIGEST", PATH relative to
# CORPUS_DIR, sorted by order then path. The script stops with a message and
# a non-zero status if the corpus is missing or if talven fails on any file,
# so a digest file is never written from a partial run.
set -euo pipefail

# Internal entry: compress one file at one order and print its digest line.
# Called through xargs by the main entry below.
if [[ "${1:-}" == "--one" ]]; then
    talven=$2 corpus=$3 work=$4 order=$5 rel=$6
    out="$work/o$order/${rel//\//_}.tlv"
    status=0
    "$talven" -o "$order" -f "$corpus/$rel" -c "$out" >"$out.log" 2>/dev/null || status=$?
    if [[ $status -ne 0 ]]; then
        echo "talven failed on $rel at order $order (exit status $status):" >&2
        cat "$out.log" >&2
        exit 255   # makes xargs stop and report the failure
    fi
    digest=$(sha256sum <"$out")
    printf '%s %s %s\n' "$order" "$rel" "${digest%% *}"
    rm -f "$out" "$out.log"
    exit 0
fi

if [[ $# -lt 2 || $# -gt 3 ]]; then
    echo "usage: $0 TALVEN CORPUS_DIR [OUT]" >&2
    exit 2
fi
talven=$(realpath "$1")
corpus=$2
script_dir=$(cd "$(dirname "$0")" && pwd)
out=${3:-$script_dir/corpus_digests.txt}
orders=${ORDERS:--1 0 1 2 3 4 5 6 7}
jobs=${JOBS:-$(nproc)}

if [[ ! -x "$talven" ]]; then
    echo "error: talven executable '$1' not found or not executable" >&2
    exit 1
fi
corpus=$(realpath "$corpus" 2>/dev/null) || corpus=$2
files=()
for sub in calgary canterbury; do
    if [[ ! -d "$corpus/$sub" ]]; then
        echo "error: corpus folder '$corpus/$sub' is missing" >&2
        exit 1
    fi
    while IFS= read -r f; do files+=("$sub/$f"); done \
        < <(find "$corpus/$sub" -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
done
if [[ ${#files[@]} -eq 0 ]]; then
    echo "error: no files in '$corpus/calgary' or '$corpus/canterbury'" >&2
    exit 1
fi

own_work=0
if [[ -z "${WORK_DIR:-}" ]]; then
    WORK_DIR=$(mktemp -d)
    own_work=1
fi
cleanup() { if [[ $own_work == 1 ]]; then rm -rf "$WORK_DIR"; fi; }
trap cleanup EXIT
for o in $orders; do mkdir -p "$WORK_DIR/o$o"; done

tmp_out=$(mktemp)
trap 'rm -f "$tmp_out"; cleanup' EXIT
for o in $orders; do
    for f in "${files[@]}"; do printf '%s\0%s\0' "$o" "$f"; done
done | xargs -0 -n 2 -P "$jobs" "$0" --one "$talven" "$corpus" "$WORK_DIR" >"$tmp_out"

# Sort numerically by order (so -1 comes first), then by path.
LC_ALL=C sort -k1,1n -k2,2 "$tmp_out" -o "$tmp_out"
if [[ "$out" == "-" ]]; then
    cat "$tmp_out"
else
    {
        echo "# SHA-256 of talven's output: ORDER PATH DIGEST, PATH relative to ../shared/corpus."
        echo "# Regenerate with tests/golden/make_digests.sh TALVEN ../shared/corpus"
        cat "$tmp_out"
    } >"$out"
    echo "wrote $(wc -l <"$tmp_out") digests to $out" >&2
fi
