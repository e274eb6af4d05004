#!/usr/bin/env bash
# Writes the seed corpus in fuzz/seeds (kept in the repository; run this only
# to change it). Usage: fuzz/make_seeds.sh path/to/talven path/to/talven_datagen
# (the test-data generator, build/default/tests/support/talven_datagen).
#
# A seed is one byte that picks the model order, (byte % 9) - 1, followed by
# the data. seeds/roundtrip holds small inputs chosen to reach the model's
# corners; seeds/decode holds the same inputs compressed at their order, so
# that the decode target starts from valid streams and mutates them.
set -euo pipefail
talven=$(realpath "$1")
datagen=$(realpath "$2")
cd "$(dirname "$0")"
rm -rf seeds
mkdir -p seeds/roundtrip seeds/decode
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

order_byte() { printf "\\$(printf '%03o' $(($1 + 1)))"; }

# Seeded random bytes from the test-data generator: incompressible, so
# flushes happen, and the same bytes on every system.
noise() { "$datagen" random "$1" "$2"; }

prose() {
    local text="Every byte that goes in must come out again, and every stream that the reader accepts must be one that the writer could have made. "
    local out=""
    while ((${#out} < $1)); do out+="$text"; done
    printf '%s' "${out:0:$1}"
}

seed() {  # seed NAME ORDER: the data on standard input
    local name=$1 order=$2
    { order_byte "$order"; cat; } > "seeds/roundtrip/$name"
    tail -c +2 "seeds/roundtrip/$name" > "$work/in"
    "$talven" -o "$order" -f "$work/in" -c "$work/out" > /dev/null 2>&1
    { order_byte "$order"; cat "$work/out"; } > "seeds/decode/$name"
}

printf ''                  | seed empty-order3 3
printf 'A'                 | seed one-byte-order3 3
printf 'abab'              | seed abab-order1 1
printf 'abracadabra'       | seed abracadabra-order2 2
printf '%0300d' 0          | seed run-of-300-order1 1         # a count reaches 255: halving
awk 'BEGIN { for (r = 0; r < 2; r++) for (i = 0; i < 256; i++) printf "%c", i }' LC_ALL=C | seed all-bytes-order0 0
noise 1500 1               | seed noise-order-1 -1           # flushes without a tree to age
noise 3000 2               | seed noise-order5 5             # flushes and aging
prose 2000                 | seed prose-order7 7
{ prose 600; noise 600 3; prose 600; } | seed prose-noise-prose-order4 4
# 100 values in turn at order 0 (6.6 bits each, so no flush): the node's
# scale passes 16383 before any count reaches 255, and the node is halved.
awk 'BEGIN { for (i = 0; i < 20000; i++) printf "%c", 40 + (i * 7) % 100 }' LC_ALL=C | seed scale-limit-order0 0
printf 'ab%.0s' {1..200} | seed ab-pairs-order6 6
