#!/usr/bin/env bash
# Round trip of the whole corpus at one order through the real binaries.
#
#   tests/roundtrip/corpus_roundtrip.sh TALVEN UNTALVEN CORPUS_DIR ORDER
#
# Compresses every file of CORPUS_DIR/calgary and CORPUS_DIR/canterbury with
# talven at ORDER, decompresses it with untalven at ORDER, and compares the
# result with the original byte for byte. Fails, naming the file, when a
# program fails or the bytes differ; fails too when the corpus is missing or
# holds no file, so that a missing corpus never passes as a success.
set -euo pipefail

if [[ $# -ne 4 ]]; then
    echo "usage: $0 TALVEN UNTALVEN CORPUS_DIR ORDER" >&2
    exit 2
fi
talven=$1 untalven=$2 corpus=$3 order=$4

if [[ ! -d "$corpus/calgary" || ! -d "$corpus/canterbury" ]]; then
    echo "FAIL: corpus folder '$corpus' (with calgary/ and canterbury/) not found; set TALVEN_CORPUS_DIR" >&2
    exit 1
fi
mapfile -t files < <(find "$corpus/calgary" "$corpus/canterbury" -maxdepth 1 -type f | sort)
if ((${#files[@]} == 0)); then
    echo "FAIL: corpus folder '$corpus' holds no file" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

bad=0
for file in "${files[@]}"; do
    name=${file#"$corpus"/}
    if ! "$talven" -o "$order" -f "$file" -c "$scratch/c" >"$scratch/log" 2>&1; then
        echo "FAIL: $name at order $order: talven failed: $(tr '\r' '\n' <"$scratch/log" | tail -n 2)"
        bad=$((bad + 1))
        continue
    fi
    if ! "$untalven" -o "$order" -c "$scratch/c" -f "$scratch/d" >"$scratch/log" 2>&1; then
        echo "FAIL: $name at order $order: untalven failed: $(tr '\r' '\n' <"$scratch/log" | tail -n 2)"
        bad=$((bad + 1))
        continue
    fi
    if ! cmp -s "$file" "$scratch/d"; then
        echo "FAIL: $name at order $order: decompressed bytes differ from the original"
        bad=$((bad + 1))
    fi
    rm -f "$scratch/c" "$scratch/d"
done
echo "order $order: ${#files[@]} corpus files round-tripped, $bad problems"
((bad == 0))
