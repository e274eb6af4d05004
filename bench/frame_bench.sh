#!/bin/sh
# tlv against talven and the usual compressors on one input: wall-clock and
# CPU seconds each way, the largest resident size, and the output's size.
#
#   bench/frame_bench.sh BUILD_DIR INPUT [RUNS]
#
# BUILD_DIR holds talven, untalven and tlv (the release preset's
# build/release). INPUT is the file measured; the README's table is on the
# first 128 MB of a tar of /usr/include and /usr/share/doc:
#   tar cf - /usr/include /usr/share/doc 2>/dev/null | head -c 128000000 >tar128
# Each command runs RUNS times (default 3) and the median wall time is kept,
# with the CPU time and memory of that run. Peers missing from the machine
# are left out (Debian: apt-get install bzip2 xz-utils zstd p7zip-full).
# Every output is decompressed and compared with the input.
set -eu
build=$1
input=$2
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
in_nbytes=$(stat -c %s "$input")

# Runs the command line $2 ($1: a label for the log) RUNS times; prints
# "wall cpu max_kib" of the median run by wall time.
measure() {
    i=0
    : >"$work/times"
    while [ $i -lt "$runs" ]; do
        /usr/bin/time -f "%e %U %S %M" -o "$work/one" sh -c "$2" >/dev/null 2>&1
        awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/one" >>"$work/times"
        i=$((i + 1))
    done
    sort -n "$work/times" | awk -v n="$runs" 'NR == int((n + 1) / 2)'
}

# name, compress command, decompress command, compressed file
row() {
    set -- "$1" "$2" "$3" "$4"
    c=$(measure "$1 c" "$2")
    d=$(measure "$1 d" "$3")
    out_nbytes=$(stat -c %s "$4")
    cmp -s "$work/back" "$input" || { echo "$1: the round trip differs" >&2; exit 1; }
    rm -f "$work/back"
    echo "$1|$c|$d|$out_nbytes" >>"$work/rows"
}

: >"$work/rows"
row "talven -o 3" "'$build/talven' -o 3 -f '$input' -c '$work/t.bare'" \
    "'$build/untalven' -o 3 -c '$work/t.bare' -f '$work/back'" "$work/t.bare"
for threads in 1 4 0; do
    row "tlv -T $threads -o 3" "'$build/tlv' -q -T $threads -o 3 -c '$input' >'$work/t.tlv'" \
        "'$build/tlv' -q -T $threads -dc '$work/t.tlv' >'$work/back'" "$work/t.tlv"
done
row "tlv -T 4 -o 5" "'$build/tlv' -q -T 4 -o 5 -c '$input' >'$work/t5.tlv'" \
    "'$build/tlv' -q -T 4 -dc '$work/t5.tlv' >'$work/back'" "$work/t5.tlv"
if command -v bzip2 >/dev/null; then
    row "bzip2 -9" "bzip2 -9 -c '$input' >'$work/t.bz2'" "bzip2 -dc '$work/t.bz2' >'$work/back'" "$work/t.bz2"
fi
if command -v xz >/dev/null; then
    row "xz -T0 -6" "xz -T0 -6 -c '$input' >'$work/t.xz'" "xz -T0 -dc '$work/t.xz' >'$work/back'" "$work/t.xz"
fi
if command -v zstd >/dev/null; then
    row "zstd -T0 -19" "zstd -q -T0 -19 -c '$input' >'$work/t.zst'" "zstd -q -dc '$work/t.zst' >'$work/back'" \
        "$work/t.zst"
fi
if command -v 7z >/dev/null; then
    # PPMd in 7-Zip codes one stream on one thread whatever -mmt says.
    row "7z PPMd (-mx9)" "rm -f '$work/t.7z'; 7z a -bd -m0=PPMd -mx9 -mmt=on '$work/t.7z' '$input'" \
        "7z e -bd -so '$work/t.7z' >'$work/back'" "$work/t.7z"
fi

base_c=$(awk -F'|' 'NR == 1 { split($2, a, " "); print a[1] }' "$work/rows")
base_d=$(awk -F'|' 'NR == 1 { split($3, a, " "); print a[1] }' "$work/rows")
base_n=$(awk -F'|' 'NR == 1 { print $4 }' "$work/rows")
echo "input: $in_nbytes bytes; median of $runs runs; $(nproc) cores"
echo
echo "| command | compress s (cpu s) | decompress s (cpu s) | vs talven: c / d time | MiB c / d | bytes | vs talven size | bits/byte |"
echo "|---|---|---|---|---|---|---|---|"
awk -F'|' -v bc="$base_c" -v bd="$base_d" -v bn="$base_n" -v n="$in_nbytes" '{
    split($2, c, " "); split($3, d, " ")
    printf "| %s | %.2f (%.2f) | %.2f (%.2f) | %.2f / %.2f | %.0f / %.0f | %d | %+.2f %% | %.3f |\n",
        $1, c[1], c[2], d[1], d[2], c[1] / bc, d[1] / bd, c[3] / 1024, d[3] / 1024, $4, 100 * ($4 / bn - 1), 8 * $4 / n
}' "$work/rows"
