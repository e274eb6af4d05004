#!/usr/bin/env bash
# The library examples against the programs: for a few inputs and orders,
# each example's compressed file must be byte for byte the one talven
# writes, untalven must restore it, and the C++ example's report must give
# the sizes of those files, name the order among the valid ones and refuse
# the stream cut short as damaged; the C example must read its file back
# in pieces.
#
#   check_example.sh EXAMPLE STREAM_EXAMPLE TALVEN UNTALVEN TEXT_FILE
set -euo pipefail
example=$1 stream_example=$2 talven=$3 untalven=$4 text=$5

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$text" "$scratch/text"
: > "$scratch/empty"
printf 'A' > "$scratch/one"
# Bytes that look random: talven's own output, which no order predicts well.
"$talven" -o 3 -f "$scratch/text" -c "$scratch/noise" > /dev/null 2>&1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for case in "text 3" "text 0" "text 7" "text -1" "empty 3" "one 5" "noise 2"; do
    read -r name order <<< "$case"
    input=$scratch/$name
    mine=$scratch/$name.o$order.example
    theirs=$scratch/$name.o$order.talven
    if ! report=$("$example" "$input" "$mine" "$order" 2> "$scratch/err"); then
        fail "$name at order $order: the example failed: $(cat "$scratch/err")"
        continue
    fi
    "$talven" -o "$order" -f "$input" -c "$theirs" > /dev/null 2>&1 || fail "$name at order $order: talven failed"
    cmp -s "$mine" "$theirs" || fail "$name at order $order: the example's bytes differ from talven's"
    if "$stream_example" "$input" "$mine.c" "$order" > "$scratch/c_report" 2>&1; then
        cmp -s "$mine.c" "$theirs" || fail "$name at order $order: the C example's bytes differ from talven's"
        grep -qx "decompressed in pieces: the same $(stat -c %s "$input") bytes" "$scratch/c_report" \
            || fail "$name at order $order: the C example said: $(cat "$scratch/c_report")"
    else
        fail "$name at order $order: the C example failed: $(cat "$scratch/c_report")"
    fi
    "$untalven" -o "$order" -c "$mine" -f "$scratch/back" > /dev/null 2>&1 || fail "$name at order $order: untalven refused the example's file"
    cmp -s "$input" "$scratch/back" || fail "$name at order $order: untalven did not restore the input"

    in_size=$(stat -c %s "$input")
    out_size=$(stat -c %s "$mine")
    expected_first="$input: $in_size bytes at order $order -> $out_size bytes, "
    first=$(sed -n 1p <<< "$report")
    [[ $first == "$expected_first"* ]] || fail "$name at order $order: first line '$first', expected '$expected_first...'"
    [[ $(sed -n 2p <<< "$report") == "decompressed in memory at order $order: the same $in_size bytes" ]] \
        || fail "$name at order $order: second line '$(sed -n 2p <<< "$report")'"
    orders=$(sed -n 's/^valid at orders://p' <<< "$report")
    [[ " $orders " == *" $order "* ]] || fail "$name at order $order: the order is not among the valid ones: '$orders'"
    [[ $(sed -n 4p <<< "$report") == "one byte short: refused: The compressed file is "* ]] \
        || fail "$name at order $order: fourth line '$(sed -n 4p <<< "$report")'"
done

# A long text is valid only at its own order: the example finds exactly it.
"$example" "$scratch/text" "$scratch/text.o4" 4 > "$scratch/report4"
grep -qx 'valid at orders: 4' "$scratch/report4" || fail "the text at order 4 is valid at: $(grep valid "$scratch/report4")"

# Its own failures: a missing input and an order out of range end with 1.
if "$example" "$scratch/missing" "$scratch/x" 3 > /dev/null 2>&1; then fail "a missing input was accepted"; fi
if "$example" "$scratch/text" "$scratch/x" 8 2> "$scratch/err8" > /dev/null; then fail "order 8 was accepted"; fi
grep -q 'The order must be from -1 to 7!' "$scratch/err8" || fail "order 8 gave: $(cat "$scratch/err8")"

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "example: every case passed"
