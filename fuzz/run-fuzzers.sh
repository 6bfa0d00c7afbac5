#!/usr/bin/env bash
# Runs fuzz targets for a bounded time each, all at once, from their committed
# seed corpora. Usage:
#   run-fuzzers.sh --bin DIR [--seconds N] [--seed N] [--work DIR] TARGET...
# TARGET is a name such as ini_read (binary DIR/ini_read_fuzzer, seeds
# corpus/ini_read beside this script). New inputs go to WORK/TARGET/corpus,
# crashes and hangs to WORK/TARGET/ as crash-*, timeout-*, leak-*.
# --seed N (N > 0) makes a run repeat the same inputs, as the test suite's run
# does, so that a gate passes or fails alike on every machine; 0, the default,
# lets libFuzzer pick a new seed each run, for fuzzing by hand.
# Exit status: 0 all clean, 1 a target found something or failed, 77 no target
# could run (not built).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=""
seconds=${ALARM_FUZZ_SECONDS:-60}
seed=0
work=${TMPDIR:-/tmp}/alarm-fuzz-work
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --bin) bin=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
# The environment may shorten the run (a quick local check) without reconfiguring.
seconds=${ALARM_FUZZ_SECONDS_OVERRIDE:-$seconds}
[ -n "$bin" ] && [ ${#targets[@]} -gt 0 ] || { echo "usage: $0 --bin DIR [--seconds N] [--work DIR] TARGET..." >&2; exit 2; }

pids=()
for t in "${targets[@]}"; do
    exe="$bin/${t}_fuzzer"
    if [ ! -x "$exe" ]; then
        echo "$t: $exe is not built" >&2
        exit 77
    fi
    dir="$work/$t"
    rm -rf "$dir"
    mkdir -p "$dir/corpus"
    # A hang is an input that takes over 10 s; the soak of the whole run is bounded.
    "$exe" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/" "$dir/corpus" "$here/corpus/$t" >"$dir/log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" | grep -o '[0-9]*$')
        cov=$(grep -o 'cov: [0-9]*' "$work/$t/log" | tail -1)
        echo "$t: clean after ${runs:-?} inputs in ${seconds} s (${cov:-cov: ?})"
    else
        failed=1
        echo "$t: FOUND A FAULT (see $work/$t/log)"
        tail -n 40 "$work/$t/log"
        ls "$work/$t"/crash-* "$work/$t"/timeout-* "$work/$t"/leak-* "$work/$t"/oom-* 2>/dev/null
    fi
done
exit $failed
