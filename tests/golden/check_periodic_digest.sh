#!/usr/bin/env bash
# Check talven's output on one of the generator's periodic-path inputs
# (talven_datagen --list-periodic) against periodic_digests.txt, whose lines
# are "ORDER NAME DIGEST INPUT_DIGEST": the SHA-256 of the output at the
# input's order, then that of the input itself, so that a failure tells a
# changed compressor from a changed generator.
#
#   tests/golden/check_periodic_digest.sh DATAGEN TALVEN DIGESTS NAME
#   tests/golden/check_periodic_digest.sh DATAGEN --listed DIGESTS
#
# The second form checks that every periodic input has exactly one line, at
# its own order, and every line an input.
set -euo pipefail
if [[ $# -ne 4 && ! ($# -eq 3 && "${2:-}" == "--listed") ]]; then
    echo "usage: $0 DATAGEN TALVEN DIGESTS NAME | $0 DATAGEN --listed DIGESTS" >&2
    exit 2
fi
datagen=$1 digests=$3
script_dir=$(cd "$(dirname "$0")" && pwd)
if [[ ! -f "$digests" ]]; then
    echo "FAIL: golden digest file '$digests' not found" >&2
    exit 1
fi
pinned=$(awk 'NF == 4 && $1 !~ /^#/ { print $2, $1 }' "$digests" | LC_ALL=C sort)

if [[ "$2" == "--listed" ]]; then
    listed=$("$datagen" --list-periodic | LC_ALL=C sort)
    if [[ "$listed" != "$pinned" ]]; then
        echo "FAIL: the periodic inputs (NAME ORDER) and $digests differ:"
        diff <(printf '%s\n' "$pinned") <(printf '%s\n' "$listed") || true
        echo "(a new input? add its digest with tests/golden/make_periodic_digests.sh)"
        exit 1
    fi
    echo "$(printf '%s\n' "$listed" | wc -l) periodic inputs, each with its digest"
    exit 0
fi

talven=$(realpath "$2") name=$4
order=$("$datagen" --list-periodic | awk -v n="$name" '$1 == n { print $2 }')
if [[ -z "$order" ]]; then
    echo "FAIL: '$name' is not a periodic input of $datagen" >&2
    exit 1
fi
line=$(awk -v n="$name" 'NF == 4 && $2 == n' "$digests")
if [[ -z "$line" ]]; then
    echo "FAIL: $name has no line in $digests" >&2
    exit 1
fi
read -r want_order _ want_digest want_input <<<"$line"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
"$datagen" --periodic "$name" "$work/$name"
input_digest=$(sha256sum <"$work/$name")
input_digest=${input_digest%% *}
# The digest is computed as for every other golden file.
mkdir -p "$work/out/o$order"
result=$("$script_dir/make_digests.sh" --one "$talven" "$work" "$work/out" "$order" "$name") || {
    echo "FAIL: talven failed on $name at order $order" >&2
    exit 1
}
digest=${result##* }

status=0
if [[ "$order" != "$want_order" ]]; then
    echo "FAIL: $name is made for order $order, pinned at order $want_order"
    status=1
fi
if [[ "$input_digest" != "$want_input" ]]; then
    echo "FAIL: $name: the generator's bytes changed: digest $input_digest, golden $want_input"
    status=1
fi
if [[ "$digest" != "$want_digest" ]]; then
    echo "FAIL: $name at order $order: output changed: digest $digest, golden $want_digest"
    status=1
fi
[[ $status -eq 0 ]] && echo "$name at order $order: as pinned"
exit $status
