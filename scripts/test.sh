#!/usr/bin/env bash
# Installs what is missing, builds everything in build/ and runs the tests.
# One line per phase on the terminal; the whole output of every phase goes to
# build/test-log.txt. A phase that fails shows its errors: the end of its
# output, and for the tests the output of each failed test. CTest's summary
# (the "tests passed" line and the list of failed tests) is always shown.
# Arguments go to ctest (for example -R reader). ALARM_JOBS: parallel jobs
# for the build and the tests (default: the number of processors).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
log="$build/test-log.txt"
jobs=${ALARM_JOBS:-$(nproc)}
mkdir -p "$build"
: >"$log"

# The end of the log from line $1 on, where a phase's errors are.
show_failure() {
    echo "---- $2 failed; the end of its output (all of it in $log) ----"
    tail -n +"$1" "$log" | tail -n "${3:-80}"
    echo "----"
}
phase_start() { wc -l <"$log"; }

start=$(($(phase_start) + 1))
if ! "$root/scripts/install-deps.sh" test --log "$log"; then
    show_failure "$start" "installing"
    exit 1
fi

echo "building in $build"
start=$(($(phase_start) + 1))
# Warnings are errors here (ALARM_WERROR), and the build goes on past a failed
# step (-k 0), so that every file with a warning is shown at once.
if ! { cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=ON -DALARM_BENCHMARKS=ON -DALARM_WERROR=ON \
    -DALARM_WINDOWS_JOBS="$(((jobs + 1) / 2))" &&
    cmake --build "$build" --parallel "$jobs" -- -k 0; } >>"$log" 2>&1; then
    # Ninja names each failed step with "FAILED:"; the compiler's messages follow it.
    if grep -q '^FAILED:' <(tail -n +"$start" "$log"); then
        echo "---- building failed (all of it in $log) ----"
        tail -n +"$start" "$log" | sed -n '/^FAILED:/,$p' | grep -v '^\[[0-9]*/[0-9]*\] ' | head -n 200
        echo "----"
        # The warnings, one line each: FILE:LINE:COLUMN and what the compiler said.
        warnings=$(tail -n +"$start" "$log" | grep -a -o '^[^ ]*:[0-9]*:[0-9]*: error: .*\[-Werror[^]]*\]' | sort -u)
        if [ -n "$warnings" ]; then
            echo "warnings, which are errors in this build ($(printf '%s\n' "$warnings" | wc -l)):"
            printf '%s\n' "$warnings" | sed "s|^$root/||; s/^/    /"
        fi
    else
        show_failure "$start" "building"
    fi
    exit 1
fi

tests=$(cd "$build" && ctest -N "$@" 2>/dev/null | sed -n 's/^Total Tests: //p')
echo "testing: ${tests:-all} tests, $jobs at a time"
start=$(($(phase_start) + 1))
rm -f "$build/Testing/Temporary/LastTest.log" # read below for the skipped tests
(cd "$build" && ctest --output-on-failure --parallel "$jobs" "$@") >>"$log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
    # Each failed test with its output: from its result line to the next
    # test's start or result, at most 40 lines a test and 300 characters a
    # line (a failure's cause comes first; a dump of bytes can fill thousands).
    echo "---- the failed tests' output (all of it in $log) ----"
    tail -n +"$start" "$log" | awk -v logfile="$log" '
        function cut() { if (show && lines > 40) printf "    ... %d more lines of this test in %s\n", lines - 40, logfile }
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { cut(); show = ($0 !~ /Passed|Skipped|Not Run \(Disabled\)/); lines = 0 }
        /^ *Start +[0-9]+: / { cut(); show = 0 }
        /tests passed, / { cut(); show = 0 }
        show { if (++lines <= 40) print (length($0) > 300 ? substr($0, 1, 300) " ..." : $0) }
        END { cut() }'
    echo "----"
fi
# CTest's summary, as CI reads it.
summary=$(tail -n +"$start" "$log" | sed -n '/tests passed, /,$p')
if [ -n "$summary" ]; then
    echo "$summary"
else
    show_failure "$start" "testing" 40
fi
# CTest names the skipped tests only; each one's reason is in CTest's full log
# of the run, which holds every test's output: what GoogleTest's skip said,
# or else the test's first line.
skipped=$(tail -n +"$start" "$log" | sed -n '/^The following tests did not run:/,/^[^\t]/p' |
    sed -n 's/^\t *[0-9]* - \(.*\) (Skipped)$/\1/p')
full="$build/Testing/Temporary/LastTest.log"
if [ -n "$skipped" ] && [ -f "$full" ]; then
    echo "Why they were skipped:"
    printf '%s\n' "$skipped" | awk -v full="$full" '
        BEGIN {
            while ((getline line < full) > 0) {
                if (line ~ /^[0-9]+\/[0-9]+ Testing: /) { name = line; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); inside = 0; first = ""; skip = ""; after = 0; continue }
                if (line == "Output:") { inside = 1; continue }
                if (!inside || line ~ /^-+$/) continue
                if (line == "<end of output>") { why[name] = (skip != "" ? skip : first); inside = 0; continue }
                if (after && skip == "" && line != "") skip = line
                after = (line ~ /: Skipped$/) ? 1 : (skip == "" && after)
                if (first == "" && line != "" && line !~ /^(Running main|\[)/) first = line
            }
        }
        { printf "    %s: %s\n", $0, ($0 in why && why[$0] != "" ? why[$0] : "(no reason in its output)") }'
fi
exit "$status"
