#!/usr/bin/env bash
# tlv --raw writes exactly the bare stream of talven -o N, for the
# generator's standard inputs at one order; tlv -d reads those streams back
# without being told the order, and tlv's frames of them back as well.
#
#   tests/cli/tlv_raw.sh DATAGEN TALVEN TLV ORDER
set -euo pipefail

if [[ $# -ne 4 ]]; then
    echo "usage: $0 DATAGEN TALVEN TLV ORDER" >&2
    exit 2
fi
datagen=$1 talven=$2 tlv=$3 order=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in"
"$datagen" --standard "$scratch/in"
failures=0
count=0
for input in "$scratch/in"/*; do
    name=$(basename "$input")
    "$talven" -o "$order" -f "$input" -c "$scratch/$name.talven" >/dev/null 2>&1
    "$tlv" --raw -o "$order" -c "$input" >"$scratch/$name.raw"
    if ! cmp -s "$scratch/$name.talven" "$scratch/$name.raw"; then
        echo "FAIL: $name: tlv --raw -o $order differs from talven -o $order" >&2
        failures=$((failures + 1))
    fi
    "$tlv" -o "$order" -c "$input" >"$scratch/$name.tlv"
    if ! "$tlv" -dc "$scratch/$name.tlv" | cmp -s - "$input"; then
        echo "FAIL: $name: the frame at order $order does not give the input back" >&2
        failures=$((failures + 1))
    fi
    count=$((count + 1))
done
((count > 0)) || { echo "FAIL: no inputs" >&2; exit 1; }
# The bare streams of a few inputs read back without an order (a search
# runs every order, so only a few).
for name in empty text-100 random-300; do
    [[ -e "$scratch/$name.raw" ]] || continue
    if ! "$tlv" -dc "$scratch/$name.raw" 2>/dev/null | cmp -s - "$scratch/in/$name"; then
        echo "FAIL: $name: tlv -d does not read talven's bare stream at order $order" >&2
        failures=$((failures + 1))
    fi
done
((failures == 0)) || exit 1
echo "$count inputs: tlv --raw -o $order is talven -o $order"
