#!/bin/sh
# What the block size of the framed format costs: the input cut into
# independent pieces of each size, every piece compressed on its own by
# talven at every order (as a framed file's blocks are), against one stream
# of the whole input. Prints, per order and piece size, the total size, its
# change against one stream, the CPU seconds and the largest resident size
# of one piece's run (the model's memory, which bounds a thread's).
#
#   bench/block_sizes.sh TALVEN INPUT [JOBS]
#
# The pieces run JOBS at a time (default: the number of cores), so the
# CPU figures are sums of user+system time, not wall-clock time.
set -eu
talven=$1
input=$2
jobs=${3:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

sizes="whole 33554432 16777216 8388608 4194304 2097152"
for size in $sizes; do
    mkdir "$work/$size"
    if [ "$size" = whole ]; then
        cp "$input" "$work/$size/piece.000"
    else
        split -b "$size" -d -a 3 "$input" "$work/$size/piece."
    fi
done

# One line per (size, order, piece): size order bytes seconds max_kb
for size in $sizes; do
    for order in -1 0 1 2 3 4 5 6 7; do
        for piece in "$work/$size"/piece.*; do
            echo "$size $order $piece"
        done
    done
done | xargs -P "$jobs" -L 1 sh -c '
    out="$3.o$2"
    /usr/bin/time -f "%U %S %M" -o "$out.time" "'"$talven"'" -o "$2" -f "$3" -c "$out" >/dev/null 2>&1
    set -- "$1" "$2" $(stat -c %s "$out") $(cat "$out.time")
    echo "$1 $2 $3 $4 $5 $6" >> "$out.line"
    rm -f "$out"' sh

cat "$work"/*/*.line | awk '
    { key = $1 " " $2; bytes[key] += $3; cpu[key] += $4 + $5; if ($6 > rss[key]) rss[key] = $6 }
    END {
        printf "%-6s %-9s %12s %8s %9s %10s\n", "order", "piece", "bytes", "vs one", "cpu s", "max MiB"
        split("whole 33554432 16777216 8388608 4194304 2097152", s, " ")
        for (o = -1; o <= 7; o++) for (i = 1; i <= 6; i++) {
            key = s[i] " " o; whole = bytes["whole " o]
            name = s[i] == "whole" ? "one" : s[i] / 1048576 " MiB"
            printf "%-6d %-9s %12d %+7.2f%% %9.1f %10.0f\n", o, name, bytes[key], 100 * (bytes[key] / whole - 1), cpu[key], rss[key] / 1024
        }
    }'
