#!/usr/bin/env bash
# Round trip of every file in the given folders at one order through the
# real programs.
#
#   tests/cli/roundtrip_files.sh TALVEN UNTALVEN ORDER FOLDER...
#
# Compresses every regular file directly in each FOLDER with talven at
# ORDER, decompresses it with untalven at ORDER, and compares the result
# with the original byte for byte. Fails, naming the file, when a program
# fails or the bytes differ; fails too when a folder is missing or the
# folders hold no file, so that missing inputs never pass as a success.
set -euo pipefail

if [[ $# -lt 4 ]]; then
    echo "usage: $0 TALVEN UNTALVEN ORDER FOLDER..." >&2
    exit 2
fi
talven=$1 untalven=$2 order=$3
shift 3

files=()
for folder in "$@"; do
    if [[ ! -d "$folder" ]]; then
        echo "FAIL: folder '$folder' not found" >&2
        exit 1
    fi
    while IFS= read -r file; do files+=("$file"); done < <(find "$folder" -maxdepth 1 -type f | LC_ALL=C sort)
done
if ((${#files[@]} == 0)); then
    echo "FAIL: no file in $*" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

bad=0
for file in "${files[@]}"; do
    name=$(basename "$(dirname "$file")")/$(basename "$file")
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
echo "order $order: ${#files[@]} files round-tripped, $bad problems"
((bad == 0))
