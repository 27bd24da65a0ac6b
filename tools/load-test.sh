#!/bin/sh
# `make test` on a loaded machine: starts busy loops (2 x the processors by default), runs
# `make test` RUNS times beside them (3 by default) and prints each run's exit status, its
# summary and the tests that failed; the busy loops are stopped however the script ends. Each
# run's whole output is kept in build/load-test/run-N.log.
#
#   tools/load-test.sh [RUNS]
#
# LOAD_LOOPS sets the number of busy loops, LOAD_NICE their nice value (0: the tests compete
# with them at equal priority, which is the point). Exit status 0 when every run passed.
set -u
runs=${1:-3}
cpus=$(nproc 2>/dev/null || echo 2)
loops=${LOAD_LOOPS:-$((2 * cpus))}
niceness=${LOAD_NICE:-0}
make=${MAKE:-make}
logdir=build/load-test

case "$runs" in
    '' | *[!0-9]* | 0)
        echo "usage: $0 [RUNS]  (RUNS: a positive number)" >&2
        exit 2
        ;;
esac

pids=""
stop_loops() {
    for p in $pids; do
        kill "$p" 2>/dev/null
    done
    for p in $pids; do
        wait "$p" 2>/dev/null
    done
    pids=""
}
trap stop_loops EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

mkdir -p "$logdir"
i=0
while [ "$i" -lt "$loops" ]; do
    nice -n "$niceness" sh -c 'while :; do :; done' &
    pids="$pids $!"
    i=$((i + 1))
done
echo "load-test: $loops busy loops (nice $niceness) on $cpus processors, $runs runs of $make test"

status=0
run=1
while [ "$run" -le "$runs" ]; do
    log=$logdir/run-$run.log
    start=$(date +%s)
    load0=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)
    $make test >"$log" 2>&1
    rc=$?
    load1=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)
    [ "$rc" -eq 0 ] || status=1
    echo
    echo "run $run: exit status $rc, $(($(date +%s) - start)) s, load average $load0 -> $load1 ($log)"
    # The summary that ends make test, and the names ctest gives to failed tests.
    sed -n '/^Summary:$/,$p' "$log" | sed '1d'
    grep -E '^[[:space:]]+[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted|Exception|Not Run)\)' \
        "$log" | sed 's/^[[:space:]]*/  failed: /'
    run=$((run + 1))
done
exit $status
