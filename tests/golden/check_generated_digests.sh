#!/usr/bin/env bash
# Check talven's output at one order on the data generator's standard
# inputs against generated_digests.txt.
#
#   tests/golden/check_generated_digests.sh DATAGEN TALVEN DIGESTS ORDER
set -euo pipefail
if [[ $# -ne 4 ]]; then
    echo "usage: $0 DATAGEN TALVEN DIGESTS ORDER" >&2
    exit 2
fi
script_dir=$(cd "$(dirname "$0")" && pwd)
source "$script_dir/generated_inputs.sh"
generated_inputs "$1"
"$script_dir/check_digests.sh" "$2" "$inputs" "$3" "$4"
