#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer, assertions on) and runs both at once for a
# bounded time, seeded from fuzz/seeds and, when one is configured, from the
# corpus.
#
#   fuzz/run.sh [SECONDS] [PROCESSES]
#
# SECONDS    how long each process runs (default 60).
# PROCESSES  processes per target (default 1); they share one working corpus.
#
# Environment: TALVEN_CORPUS_DIR, a folder of corpus files to seed from (the
# setting the test suite and the benchmarks read; unset or empty: fuzz/seeds
# only), FUZZ_SKIP_BUILD=1 to use the build as it is.
#
# Everything the runs write goes to build/fuzz/work: the grown corpus of each
# target (kept between runs, so that later runs start where earlier ones
# stopped), one log per process, and crash inputs as
# build/fuzz/work/artifacts/TARGET-crash-*. Prints one line per target with
# the executions survived; exits non-zero if any process found a failure.
set -euo pipefail

seconds=${1:-60}
processes=${2:-1}
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build=build/fuzz
work=$build/work
corpus_dir=${TALVEN_CORPUS_DIR:-}

if [[ ${FUZZ_SKIP_BUILD:-0} != 1 ]]; then
    cmake --preset fuzz > /dev/null
    cmake --build --preset fuzz
fi

mkdir -p "$work/corpus/roundtrip" "$work/corpus/decode" "$work/logs" "$work/artifacts"

# The byte that picks `order` at the head of an input.
order_byte() { printf "\\$(printf '%03o' $(($1 + 1)))"; }

# Seeds from the corpus: the first 4000 bytes of each file behind an
# order byte that goes round -1 to 7 (short, so that runs stay fast), and for
# the decode target the same bytes compressed at that order.
from_corpus=$work/seeds-from-corpus
roundtrip_seeds=(fuzz/seeds/roundtrip)
decode_seeds=(fuzz/seeds/decode)
if [[ -n $corpus_dir && ! -d $corpus_dir ]]; then
    echo "TALVEN_CORPUS_DIR is '$corpus_dir', which is not a folder" >&2
    exit 1
fi
if [[ -n $corpus_dir ]]; then
    if [[ ! -d $from_corpus ]]; then
        staging=$from_corpus.tmp
        rm -rf "$staging"
        mkdir -p "$staging/roundtrip" "$staging/decode"
        index=0
        while IFS= read -r file; do
            order=$((index % 9 - 1))
            name=$(basename "$file")-order$order
            head -c 4000 "$file" > "$staging/input"
            "$build/talven" -o "$order" -f "$staging/input" -c "$staging/output" > /dev/null 2>&1
            { order_byte "$order"; cat "$staging/input"; } > "$staging/roundtrip/$name"
            { order_byte "$order"; cat "$staging/output"; } > "$staging/decode/$name"
            index=$((index + 1))
        done < <(find "$corpus_dir" -type f ! -name '*.md' | LC_ALL=C sort)
        rm -f "$staging/input" "$staging/output"
        mv "$staging" "$from_corpus"
    fi
    roundtrip_seeds+=("$from_corpus/roundtrip")
    decode_seeds+=("$from_corpus/decode")
else
    echo "note: no corpus configured (TALVEN_CORPUS_DIR); seeding from fuzz/seeds only"
fi

# target, longest input, seed folders
# Round-trip inputs up to 20000 bytes: enough for one node's counts to pass
# the scale limit (fuzz/seeds/roundtrip/scale-limit-order0).
declare -A max_len=([roundtrip]=20000 [decode]=8192)
pids=()
names=()
for target in roundtrip decode; do
    if [[ $target == roundtrip ]]; then seeds=("${roundtrip_seeds[@]}"); else seeds=("${decode_seeds[@]}"); fi
    for ((p = 1; p <= processes; p++)); do
        log=$work/logs/$target-$p.log
        "$build/fuzz/fuzz_$target" \
            -max_total_time="$seconds" -max_len="${max_len[$target]}" \
            -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$work/artifacts/$target-" \
            "$work/corpus/$target" "${seeds[@]}" > "$log" 2>&1 < /dev/null &
        pids+=($!)
        names+=("$target-$p")
    done
done

failed=0
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        failed=1
        echo "=== fuzz_${names[$i]} FAILED; end of its log ($work/logs/${names[$i]}.log):"
        tail -n 40 "$work/logs/${names[$i]}.log"
    fi
done

for target in roundtrip decode; do
    runs=0
    rss=0
    for ((p = 1; p <= processes; p++)); do
        log=$work/logs/$target-$p.log
        n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        r=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
        runs=$((runs + ${n:-0}))
        ((${r:-0} > rss)) && rss=${r:-0}
    done
    units=$(find "$work/corpus/$target" -type f | wc -l)
    echo "fuzz_$target: $runs executions in ${seconds} s x $processes process(es), corpus $units inputs, peak RSS ${rss} MB"
done
if ((failed)); then
    echo "fuzzing found a failure; inputs in $work/artifacts" >&2
    exit 1
fi
echo "fuzzing: no failure"
