# Shared pieces of the tools' end-to-end tests: starting plcsim on a free port, running a
# command with its output and exit code captured, and the checks.
# shellcheck shell=bash

FAILS=0
SIM_PIDS=""
WORK=$(mktemp -d)

cleanup() {
    for p in $SIM_PIDS; do
        kill "$p" 2>/dev/null || true
    done
    for p in $SIM_PIDS; do
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# start_sim PLCSIM [ARGS...]: starts plcsim on a free port and sets SIM_PORT.
start_sim() {
    local out="$WORK/sim.$RANDOM"
    "$@" --port 0 >"$out" 2>"$out.err" &
    local pid=$!
    SIM_PIDS="$SIM_PIDS $pid"
    SIM_PID=$pid
    for _ in $(seq 100); do
        SIM_PORT=$(sed -n 's/^plcsim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
        [ -n "$SIM_PORT" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "FAIL: plcsim did not start: $(cat "$out.err")"
    exit 1
}

# stop_sim PID [SIGNAL]: SIGTERM (or the signal given), and the simulator must end by itself
# with status 0.
stop_sim() {
    local pid=$1 sig=${2:-TERM} rc=0
    kill -"$sig" "$pid"
    wait "$pid" || rc=$?
    SIM_PIDS=$(echo "$SIM_PIDS" | tr ' ' '\n' | grep -vx "$pid" | tr '\n' ' ')
    expect_eq "plcsim stops cleanly on SIG$sig" 0 "$rc"
}

# run CMD...: runs the command with a time bound; sets RC, OUT (stdout) and ERR (stderr).
run() {
    RC=0
    timeout 60 "$@" >"$WORK/out" 2>"$WORK/err" || RC=$?
    OUT=$(cat "$WORK/out")
    ERR=$(cat "$WORK/err")
}

fail() {
    echo "FAIL: $1"
    FAILS=$((FAILS + 1))
}

expect_eq() { # name expected actual
    if [ "$2" = "$3" ]; then echo "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi
}

expect_rc() { # name expected-code (after run)
    if [ "$RC" = "$2" ]; then
        echo "ok: $1"
    else
        fail "$1: exit code $RC, expected $2"
        echo "  stdout: $OUT"
        echo "  stderr: $ERR"
    fi
}

expect_in() { # name needle haystack
    case "$3" in
        *"$2"*) echo "ok: $1" ;;
        *) fail "$1: [$2] not in:"; printf '%s\n' "$3" | sed 's/^/    /' ;;
    esac
}

expect_not_in() { # name needle haystack
    case "$3" in
        *"$2"*) fail "$1: [$2] unexpectedly in:"; printf '%s\n' "$3" | sed 's/^/    /' ;;
        *) echo "ok: $1" ;;
    esac
}

finish() {
    if [ "$FAILS" -ne 0 ]; then
        echo "$FAILS check(s) failed"
        exit 1
    fi
    echo "all checks passed"
}
