#!/usr/bin/env bash
# Add to periodic_digests.txt the line of every periodic-path input
# (talven_datagen --list-periodic) that has none yet: "ORDER NAME DIGEST
# INPUT_DIGEST", the SHA-256 of talven's output at the input's order and of
# the input. Lines already there are never rewritten: an input whose output
# differs from its line is reported, and the script fails. Record them from
# the build of the commit that adds the input, and say so in the commit.
#
#   tests/golden/make_periodic_digests.sh DATAGEN TALVEN
set -euo pipefail
if [[ $# -ne 2 ]]; then
    echo "usage: $0 DATAGEN TALVEN" >&2
    exit 2
fi
datagen=$1 talven=$(realpath "$2")
script_dir=$(cd "$(dirname "$0")" && pwd)
digests=$script_dir/periodic_digests.txt
if [[ ! -f "$digests" ]]; then
    {
        echo "# SHA-256 of talven's output on the periodic-path inputs, each at its own order,"
        echo "# then of the input: ORDER NAME DIGEST INPUT_DIGEST. Only ever added to, with"
        echo "# tests/golden/make_periodic_digests.sh DATAGEN TALVEN; inputs: talven_datagen --periodic NAME FILE"
    } >"$digests"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
status=0
while read -r name order; do
    if awk -v n="$name" 'NF == 4 && $2 == n { found = 1 } END { exit !found }' "$digests"; then
        "$script_dir/check_periodic_digest.sh" "$datagen" "$talven" "$digests" "$name" </dev/null || status=1
        continue
    fi
    "$datagen" --periodic "$name" "$work/$name" </dev/null
    input_digest=$(sha256sum <"$work/$name")
    mkdir -p "$work/out/o$order"
    result=$("$script_dir/make_digests.sh" --one "$talven" "$work" "$work/out" "$order" "$name" </dev/null) || {
        echo "talven failed on $name at order $order" >&2
        exit 1
    }
    digest=${result##* }
    printf '%s %s %s %s\n' "$order" "$name" "$digest" "${input_digest%% *}" >>"$digests"
    echo "added $name at order $order" >&2
    rm -f "$work/$name"
done < <("$datagen" --list-periodic)
exit $status
