#!/usr/bin/env bash
# Regenerate generated_digests.txt, the SHA-256 of talven's output on the
# data generator's standard inputs (talven_datagen --list-standard) at every
# order, and generator_digests.txt, the SHA-256 of the inputs themselves.
# Run it only when a change of the output, or of the generator, is
# intended, and say so in the commit.
#
#   tests/golden/make_generated_digests.sh DATAGEN TALVEN
#
# DATAGEN and TALVEN are the built tools (build/default/tests/support/
# talven_datagen and build/default/talven).
set -euo pipefail
if [[ $# -ne 2 ]]; then
    echo "usage: $0 DATAGEN TALVEN" >&2
    exit 2
fi
script_dir=$(cd "$(dirname "$0")" && pwd)
source "$script_dir/generated_inputs.sh"
generated_inputs "$1"
REGENERATE="tests/golden/make_generated_digests.sh DATAGEN TALVEN; inputs: talven_datagen --standard DIR" \
    "$script_dir/make_digests.sh" "$2" "$inputs" "$script_dir/generated_digests.txt"
{
    echo "# SHA-256 of the data generator's standard inputs: NAME DIGEST."
    echo "# Regenerate with tests/golden/make_generated_digests.sh DATAGEN TALVEN"
    (cd "$inputs" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | while IFS= read -r name; do
        digest=$(sha256sum <"$name")
        printf '%s %s\n' "$name" "${digest%% *}"
    done)
} >"$script_dir/generator_digests.txt"
echo "wrote the digests of the inputs to $script_dir/generator_digests.txt" >&2
