#!/usr/bin/env bash
# Round trip of the seeded synthetic inputs at one order through the real
# binaries: the rare paths (flushes, halvings, all byte values, the empty
# input, one byte) through file reading and writing as a user meets them.
#
#   tests/roundtrip/synthetic_roundtrip.sh MAKE_SYNTHETIC TALVEN UNTALVEN ORDER
set -euo pipefail

if [[ $# -ne 4 ]]; then
    echo "usage: $0 MAKE_SYNTHETIC TALVEN UNTALVEN ORDER" >&2
    exit 2
fi
make_synthetic=$1 talven=$2 untalven=$3 order=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mapfile -t names < <("$make_synthetic" --list)
if ((${#names[@]} == 0)); then
    echo "FAIL: no synthetic inputs listed" >&2
    exit 1
fi
bad=0
for name in "${names[@]}"; do
    for seed in 1 2; do
        "$make_synthetic" "$name" "$order" "$seed" "$scratch/p"
        if ! "$talven" -o "$order" -f "$scratch/p" -c "$scratch/c" >/dev/null 2>&1 ||
            ! "$untalven" -o "$order" -c "$scratch/c" -f "$scratch/d" >"$scratch/log" 2>&1 ||
            ! cmp -s "$scratch/p" "$scratch/d"; then
            echo "FAIL: $name (seed $seed) at order $order: $(tr '\r' '\n' <"$scratch/log" | tail -n 1)"
            bad=$((bad + 1))
        fi
        rm -f "$scratch/p" "$scratch/c" "$scratch/d"
    done
done
echo "order $order: ${#names[@]} synthetic inputs, 2 seeds each, $bad problems"
((bad == 0))
