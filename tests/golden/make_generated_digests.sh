#!/usr/bin/env bash
# Regenerate generated_digests.txt: the SHA-256 of talven's output on the
# data generator's standard inputs (talven_datagen --list-standard) at every
# order. Run it only when a change of the output, or of the generator, is
# intended, and say so in the commit.
#
#   tests/golden/make_generated_digests.sh DATAGEN TALVEN [OUT]
#
# DATAGEN and TALVEN are the built tools (build/default/tests/support/
# talven_datagen and build/default/talven); OUT defaults to
# generated_digests.txt beside this script.
set -euo pipefail
if [[ $# -lt 2 || $# -gt 3 ]]; then
    echo "usage: $0 DATAGEN TALVEN [OUT]" >&2
    exit 2
fi
script_dir=$(cd "$(dirname "$0")" && pwd)
source "$script_dir/generated_inputs.sh"
generated_inputs "$1"
REGENERATE="tests/golden/make_generated_digests.sh DATAGEN TALVEN; inputs: talven_datagen --standard DIR" \
    "$script_dir/make_digests.sh" "$2" "$inputs" "${3:-$script_dir/generated_digests.txt}"
