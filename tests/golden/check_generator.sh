#!/usr/bin/env bash
# Check that the data generator still makes the very bytes the golden
# digests were computed on: the SHA-256 of each standard input against
# generator_digests.txt ("NAME DIGEST" lines). When golden.generated fails,
# this case tells a changed generator from a changed compressor; and since
# it also runs in the sanitize preset (clang), it shows that both compilers
# make the same bytes.
#
#   tests/golden/check_generator.sh DATAGEN DIGESTS
set -euo pipefail
if [[ $# -ne 2 ]]; then
    echo "usage: $0 DATAGEN DIGESTS" >&2
    exit 2
fi
script_dir=$(cd "$(dirname "$0")" && pwd)
source "$script_dir/generated_inputs.sh"
generated_inputs "$1"
actual=$(cd "$inputs" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | while IFS= read -r name; do
    digest=$(sha256sum <"$name")
    printf '%s %s\n' "$name" "${digest%% *}"
done)
expected=$(awk 'NF == 2 && $1 !~ /^#/' "$2")
if [[ "$actual" != "$expected" ]]; then
    echo "FAIL: the generator's standard inputs differ from $2:"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
    exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) generated inputs as pinned"
