#!/usr/bin/env bash
# Check talven's output at one order against golden digests.
#
#   tests/golden/check_digests.sh TALVEN BASE DIGESTS ORDER [FOLDER...]
#
# Compresses every input (the files of each FOLDER below BASE, default the
# files of BASE) at ORDER, through make_digests.sh so that both compute
# digests the same way, and compares each digest with the line
# "ORDER PATH DIGEST" of DIGESTS. Fails, with one line naming the file and
# the order for each problem, when:
#   - a digest differs (the compressed bytes changed),
#   - an input has no golden digest, or a golden digest has no input,
#   - an input folder is missing or talven fails on a file,
#   - DIGESTS holds no line for ORDER.
set -euo pipefail

if [[ $# -lt 4 ]]; then
    echo "usage: $0 TALVEN BASE DIGESTS ORDER [FOLDER...]" >&2
    exit 2
fi
talven=$1 base=$2 digests=$3 order=$4
shift 4
script_dir=$(cd "$(dirname "$0")" && pwd)

if [[ ! -f "$digests" ]]; then
    echo "FAIL: golden digest file '$digests' not found" >&2
    exit 1
fi
if [[ ! -d "$base" ]]; then
    echo "FAIL: input folder '$base' not found; nothing was checked" >&2
    exit 1
fi

expected=$(awk -v o="$order" '$1 == o && NF == 3 { print $2, $3 }' "$digests")
if [[ -z "$expected" ]]; then
    echo "FAIL: '$digests' holds no digest for order $order" >&2
    exit 1
fi

actual=$(ORDERS="$order" JOBS="${JOBS:-2}" "$script_dir/make_digests.sh" "$talven" "$base" - "$@" \
         | awk '{ print $2, $3 }') || {
    echo "FAIL: could not compress the inputs at order $order (see above)" >&2
    exit 1
}

# Compare the two "PATH DIGEST" lists; print a line per problem, then a summary.
awk -v o="$order" '
    NR == FNR { want[$1] = $2; next }
    {
        got[$1] = $2
        if (!($1 in want)) {
            printf "FAIL: %s at order %d: no golden digest (a new input? regenerate the digests)\n", $1, o
            bad++
        } else if (want[$1] != $2) {
            printf "FAIL: %s at order %d: output changed: digest %s, golden %s\n", $1, o, $2, want[$1]
            bad++
        }
    }
    END {
        for (p in want) if (!(p in got)) {
            printf "FAIL: %s at order %d: has a golden digest but is not among the inputs\n", p, o
            bad++
        }
        n = 0; for (p in got) n++
        printf "order %d: %d files compressed, %d problems\n", o, n, bad
        exit (bad > 0 ? 1 : 0)
    }' <(printf '%s\n' "$expected") <(printf '%s\n' "$actual")
