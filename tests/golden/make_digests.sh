#!/usr/bin/env bash
# Compute the SHA-256 digest of talven's output for every input file at
# every order, and write them as a golden digest file.
#
#   tests/golden/make_digests.sh TALVEN BASE OUT [FOLDER...]
#
# TALVEN   the talven executable to run
# BASE     the folder the inputs are named relative to
# OUT      where to write the digests, "-" for standard output
# FOLDER   folders below BASE whose files (not their subfolders) are the
#          inputs; default: the files directly in BASE
#
# Environment: ORDERS (default "-1 0 1 2 3 4 5 6 7") picks the orders,
# JOBS (default: the number of processors) how many runs go at once,
# REGENERATE the command named in the file's head as the way to remake it.
#
# One line per (order, file): "ORDER PATH DIGEST", PATH relative to BASE,
# sorted by order then path. The script stops with a message and a non-zero
# status if an input folder is missing or empty or if talven fails on any
# file, so a digest file is never written from a partial run. The golden
# files are regenerated only when a change of the output is intended:
#   tests/golden/make_generated_digests.sh DATAGEN TALVEN
#   tests/golden/make_digests.sh TALVEN CORPUS tests/golden/corpus_digests.txt calgary canterbury
set -euo pipefail

# Internal entry: compress one file at one order and print its digest line.
# Called through xargs by the main entry below.
if [[ "${1:-}" == "--one" ]]; then
    talven=$2 base=$3 work=$4 order=$5 rel=$6
    out="$work/o$order/${rel//\//_}.tlv"
    status=0
    "$talven" -o "$order" -f "$base/$rel" -c "$out" >"$out.log" 2>/dev/null || status=$?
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

if [[ $# -lt 3 ]]; then
    echo "usage: $0 TALVEN BASE OUT [FOLDER...]" >&2
    exit 2
fi
talven=$(realpath "$1")
base=$2
out=$3
shift 3
folders=("$@")
((${#folders[@]})) || folders=(.)
orders=${ORDERS:--1 0 1 2 3 4 5 6 7}
jobs=${JOBS:-$(nproc)}

if [[ ! -x "$talven" ]]; then
    echo "error: talven executable '$1' not found or not executable" >&2
    exit 1
fi
base=$(realpath "$base" 2>/dev/null) || base=$2
files=()
for sub in "${folders[@]}"; do
    if [[ ! -d "$base/$sub" ]]; then
        echo "error: input folder '$base/$sub' is missing" >&2
        exit 1
    fi
    prefix=${sub#.}
    prefix=${prefix:+$sub/}
    while IFS= read -r f; do files+=("$prefix$f"); done \
        < <(find "$base/$sub" -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
done
if [[ ${#files[@]} -eq 0 ]]; then
    echo "error: no input files in '$base' (${folders[*]})" >&2
    exit 1
fi

work=$(mktemp -d)
tmp_out=$(mktemp)
trap 'rm -rf "$work" "$tmp_out"' EXIT
for o in $orders; do mkdir -p "$work/o$o"; done

for o in $orders; do
    for f in "${files[@]}"; do printf '%s\0%s\0' "$o" "$f"; done
done | xargs -0 -n 2 -P "$jobs" "$0" --one "$talven" "$base" "$work" >"$tmp_out"

# Sort numerically by order (so -1 comes first), then by path.
LC_ALL=C sort -k1,1n -k2,2 "$tmp_out" -o "$tmp_out"
if [[ "$out" == "-" ]]; then
    cat "$tmp_out"
else
    {
        echo "# SHA-256 of talven's output: ORDER PATH DIGEST."
        echo "# Regenerate with ${REGENERATE:-tests/golden/make_digests.sh TALVEN BASE OUT ${folders[*]}}"
        cat "$tmp_out"
    } >"$out"
    echo "wrote $(wc -l <"$tmp_out") digests to $out" >&2
fi
