#!/usr/bin/env bash
# Try the programs without the alarm: installs what is missing, builds in
# build/, lays out the program folder build/demo/ (brimvale, quorrath,
# tessaly, Set.ini), starts the alarm simulator there as COM1 and then
# Tessaly. Closing Tessaly ends the demo and the simulator.
#
#   scripts/demo.sh                  the demo, with windows
#   scripts/demo.sh --headless       no windows: Brimvale and Quorrath run against
#                                    the simulator, which prints what it received
#   scripts/demo.sh --layout-only    lay out the folder and stop
#   options: --dir DIR (default build/demo), --bin DIR (default build/bin),
#            --no-build (use the programs already built)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/demo"
bin="$root/build/bin"
mode=demo
build=yes

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
    case "$1" in
        --headless) mode=headless ;;
        --layout-only) mode=layout; build=no ;;
        --no-build) build=no ;;
        --dir) dir=${2:?--dir needs a folder}; shift ;;
        --bin) bin=${2:?--bin needs a folder}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "demo.sh: unknown argument $1" >&2; usage >&2; exit 1 ;;
    esac
    shift
done

# Without a display Tessaly cannot open: say so before anything is installed
# or built.
if [ "$mode" = demo ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法打开 Tessaly。" >&2
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Tessaly cannot open. Try: scripts/demo.sh --headless" >&2
    exit 5
fi

# The demo's program folder: the three programs and a Set.ini with all six
# keys, CR LF line ends (plain ASCII, so also code page 936). The COM1 link is
# the simulator's own; it makes and removes it.
lay_out() {
    local p
    mkdir -p "$dir"
    for p in brimvale quorrath tessaly; do
        if [ ! -x "$bin/$p" ]; then
            echo "demo.sh: $bin/$p is missing (build first: cmake --build build)" >&2
            return 1
        fi
        cp -f "$bin/$p" "$dir/$p"
    done
    printf '[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\nWorkTime=5\r\nShutup=quorrath\r\n' >"$dir/Set.ini"
}

# Only what the programs and the simulator need: no tests, fuzz targets or
# benchmarks, and only their packages. One line per phase on the terminal;
# apt's and the build's output go to build/demo-build-log.txt, whose end is
# shown when a phase fails.
if [ "$build" = yes ]; then
    mkdir -p "$root/build"
    build_log="$root/build/demo-build-log.txt"
    : >"$build_log"
    if ! "$root/scripts/install-deps.sh" demo --log "$build_log"; then
        tail -n 40 "$build_log" >&2
        echo "demo.sh: installing failed (all of its output in $build_log)" >&2
        exit 1
    fi
    echo "building brimvale, quorrath, tessaly and alarm-sim in $root/build"
    if ! { cmake -S "$root" -B "$root/build" -G Ninja -DBUILD_TESTING=OFF -DALARM_BENCHMARKS=OFF &&
        cmake --build "$root/build" --target brimvale quorrath tessaly alarm-sim; } >>"$build_log" 2>&1; then
        tail -n 60 "$build_log" >&2
        echo "demo.sh: the build failed (all of its output in $build_log)" >&2
        exit 1
    fi
fi

lay_out
if [ "$mode" = layout ]; then
    echo "demo folder: $dir"
    exit 0
fi
if [ ! -x "$bin/alarm-sim" ]; then
    echo "demo.sh: $bin/alarm-sim is missing (build first: cmake --build build)" >&2
    exit 1
fi

sim_pid=
sim_log=
sim_err=$(mktemp)
stop_sim() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -f "$sim_err"
    [ -z "$sim_log" ] || rm -f "$sim_log"
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

sim_args=(--folder "$dir" --port 1)
if [ "$mode" = headless ]; then
    sim_log=$(mktemp)
    "$bin/alarm-sim" "${sim_args[@]}" --headless >"$sim_log" 2>"$sim_err" &
else
    "$bin/alarm-sim" "${sim_args[@]}" 2>"$sim_err" &
fi
sim_pid=$!

# The simulator reports its link once COM1 names its pseudo-terminal (an old
# COM1 may still be there until then).
linked=no
for _ in $(seq 100); do
    if grep -q ' -> /dev/pts/' "$sim_err"; then linked=yes; break; fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
done
if [ "$linked" = no ]; then
    cat "$sim_err" >&2
    echo "demo.sh: the simulator did not start in $dir" >&2
    exit 1
fi

if [ "$mode" = headless ]; then
    # Each program's frame, as the simulator saw it.
    status=0
    seen=0
    for p in brimvale quorrath; do
        rc=0
        "$dir/$p" || rc=$?
        echo "$p: exit status $rc"
        [ "$rc" -eq 0 ] || status=1
        for _ in $(seq 100); do
            [ "$(wc -l <"$sim_log")" -gt "$seen" ] && break
            sleep 0.05
        done
        if [ "$(wc -l <"$sim_log")" -gt "$seen" ]; then
            sed -n "$((seen + 1)),\$p" "$sim_log" | sed 's/^/alarm-sim: /'
            seen=$(wc -l <"$sim_log")
        else
            echo "alarm-sim: (nothing received)"
            status=1
        fi
    done
    exit "$status"
fi

echo "starting the alarm simulator and Tessaly in $dir"
echo "在 Tessaly 中点“参数测试”：模拟器窗口中的报警灯按所选的灯光和声音亮起；点“全部关闭”关掉。关闭 Tessaly 即结束演示。"
echo "In Tessaly click 参数测试 (test): the simulator's beacon shows the chosen light and sound; 全部关闭 (all off) switches it off. Close Tessaly to end the demo."
rc=0
(cd "$dir" && ./tessaly) || rc=$?
exit "$rc"
