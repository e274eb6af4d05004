#!/usr/bin/env bash
# Runs the whole test suite many times in a row and counts the runs that
# fail: a suite that fails now and then hides real faults behind the ones
# that come by chance. Each run is the test step of the README's command
# (ctest with the preset), after one build.
#
#   tests/stress.sh [-n RUNS] [-p PRESET] [quiet|load|both]
#
#   quiet  RUNS runs with nothing else started beside them;
#   load   RUNS runs beside busy loops, twice as many as the machine has
#          cores, that the script starts before the first run and stops
#          after the last, so that every test meets a machine that gives it
#          a small share of a core and switches it out at any point;
#   both   (the default) quiet, then load.
#
# RUNS defaults to 10, PRESET to default. "Quiet" means only that this
# script adds no load: the load averages printed before each set tell what
# else the machine was doing. Every run's output is kept in
# build/<PRESET>/stress/ and the tests that failed are listed by name with
# how often. The exit status is 0 when no run failed, 1 otherwise.
#
# A tool for a person, not part of CI: a set of ten runs takes ten times as
# long as the suite.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10
preset=default
while getopts "n:p:" option; do
    case $option in
    n) runs=$OPTARG ;;
    p) preset=$OPTARG ;;
    *) echo "usage: $0 [-n RUNS] [-p PRESET] [quiet|load|both]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
mode=${1:-both}
case $mode in
quiet | load | both) ;;
*) echo "usage: $0 [-n RUNS] [-p PRESET] [quiet|load|both]" >&2; exit 2 ;;
esac
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: RUNS must be a positive number, not '$runs'" >&2
    exit 2
fi

logs="build/$preset/stress"
mkdir -p "$logs"
if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$logs/build.log" 2>&1; then
    cat "$logs/build.log" >&2
    exit 1
fi

# The busy loops of the load set, by process id, stopped however the script
# ends.
loops=()
stop_load() {
    local pid
    for pid in "${loops[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${loops[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    loops=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM

start_load() {
    local count=$(($(nproc) * 2)) i
    for ((i = 0; i < count; i++)); do
        (while :; do :; done) &
        loops+=($!)
    done
    echo "load: $count busy loops"
}

load_average() { cut -d ' ' -f 1-3 /proc/loadavg; }

# run_set NAME: RUNS runs of the suite; prints one line per run and the
# count of failed runs, and adds it to `failed_total`.
failed_total=0
run_set() {
    local name=$1 failed=0 i log status
    echo "$name: $runs runs of the $preset suite on $(nproc) cores; load average before: $(load_average)"
    for ((i = 1; i <= runs; i++)); do
        log="$logs/$name-$i.log"
        status=0
        ctest --preset "$preset" >"$log" 2>&1 || status=$?
        if ((status == 0)); then
            echo "  run $i: passed ($(grep -o 'Total Test time (real) = *[0-9.]* sec' "$log" | grep -o '[0-9.]* sec'))"
        else
            failed=$((failed + 1))
            echo "  run $i: FAILED (status $status, $log):"
            sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | sed 's/^[[:space:]]*/    /' || true
        fi
    done
    echo "$name: $failed of $runs runs failed; load average after: $(load_average)"
    local names
    names=$(cat "$logs/$name"-*.log | sed -n '/The following tests FAILED:/,/^Errors while running/p' |
        grep -E '^[[:space:]]+[0-9]+ - ' | sed -E 's/^[[:space:]]+[0-9]+ - //; s/ \([^()]*\)$//' |
        sort | uniq -c | sort -rn || true)
    if [[ -n $names ]]; then
        echo "$name: the tests that failed, with the number of runs they failed in:"
        echo "$names" | sed -E 's/^ *([0-9]+) /  \1  /'
    fi
    failed_total=$((failed_total + failed))
}

rm -f "$logs"/quiet-*.log "$logs"/load-*.log
if [[ $mode == quiet || $mode == both ]]; then
    run_set quiet
fi
if [[ $mode == load || $mode == both ]]; then
    start_load
    run_set load
    stop_load
fi
((failed_total == 0))
