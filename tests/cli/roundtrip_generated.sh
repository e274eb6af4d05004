#!/usr/bin/env bash
# Round trip at one order through the real programs of inputs the
# repository makes itself: the generator's standard inputs (text, source,
# tables, runs, random bytes, all byte values, mixed) and the rare-path
# inputs (flushes, halvings, rescales, the empty input, one byte) with two
# seeds each, through file reading and writing as a user meets them.
#
#   tests/cli/roundtrip_generated.sh DATAGEN TALVEN UNTALVEN ORDER
set -euo pipefail

if [[ $# -ne 4 ]]; then
    echo "usage: $0 DATAGEN TALVEN UNTALVEN ORDER" >&2
    exit 2
fi
datagen=$1 talven=$2 untalven=$3 order=$4
script_dir=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/standard" "$scratch/synthetic"

"$datagen" --standard "$scratch/standard"
mapfile -t names < <("$datagen" --synthetic-names)
if ((${#names[@]} == 0)); then
    echo "FAIL: no rare-path inputs listed" >&2
    exit 1
fi
for name in "${names[@]}"; do
    for seed in 1 2; do
        "$datagen" --synthetic "$name" "$order" "$seed" "$scratch/synthetic/$name-seed$seed"
    done
done
"$script_dir/roundtrip_files.sh" "$talven" "$untalven" "$order" "$scratch/standard" "$scratch/synthetic"
