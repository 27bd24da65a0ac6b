# Shared pieces of the tools' end-to-end tests: starting plcsim on a free port, running a
# command with its output and exit code captured, and the checks. Every wait is bounded far
# beyond what a loaded machine takes, and judged by what happened, not by how long it took.
# shellcheck shell=bash

LIB_DIR=$(dirname "${BASH_SOURCE[0]}")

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
    SIM_ERR="$out.err"
    for _ in $(seq 400); do
        SIM_PORT=$(sed -n 's/^plcsim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
        [ -n "$SIM_PORT" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "FAIL: plcsim did not start: $(cat "$out.err")"
    exit 1
}

# start_sim_at PORT PLCSIM [ARGS...]: starts plcsim on the given port (again after a stop).
start_sim_at() {
    local port=$1
    shift
    local out="$WORK/sim.$RANDOM"
    "$@" --port "$port" >"$out" 2>"$out.err" &
    SIM_PID=$!
    SIM_PIDS="$SIM_PIDS $SIM_PID"
    SIM_ERR="$out.err"
    wait_for "$out" "listening on 127.0.0.1:$port" 20 || {
        echo "FAIL: plcsim did not start on port $port: $(cat "$out.err")"
        exit 1
    }
}

# start_fakedev MODE: a device that answers every request wrongly in one way (fakedev.py);
# sets FAKE_PORT and FAKE_PID.
start_fakedev() {
    local out="$WORK/fake.$RANDOM"
    python3 "$LIB_DIR/fakedev.py" "$1" >"$out" 2>"$out.err" &
    FAKE_PID=$!
    SIM_PIDS="$SIM_PIDS $FAKE_PID"
    for _ in $(seq 400); do
        FAKE_PORT=$(sed -n 's/^fakedev: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
        [ -n "$FAKE_PORT" ] && return 0
        kill -0 "$FAKE_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "FAIL: fakedev did not start: $(cat "$out.err")"
    exit 1
}

# stop_pid PID: ends a helper process of this shell (its exit status does not count).
stop_pid() {
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    SIM_PIDS=$(echo "$SIM_PIDS" | tr ' ' '\n' | grep -vx "$1" | tr '\n' ' ')
}

# start_blackhole: a listener on 127.0.0.1 that never accepts (backlog 0, already holding a
# pending connection of its own), so that a connect to BH_PORT is never answered.
start_blackhole() {
    local out="$WORK/bh.$RANDOM"
    python3 -c '
import socket, time
l = socket.socket(); l.bind(("127.0.0.1", 0)); l.listen(0)
filler = socket.create_connection(l.getsockname())
print(l.getsockname()[1], flush=True)
time.sleep(120)' >"$out" &
    SIM_PIDS="$SIM_PIDS $!"
    for _ in $(seq 400); do
        BH_PORT=$(cat "$out")
        [ -n "$BH_PORT" ] && return 0
        sleep 0.05
    done
    echo "FAIL: the listener did not start"
    exit 1
}

# free_port: a port of 127.0.0.1 on which nothing listens (just now).
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for FILE TEXT SECONDS: until FILE holds TEXT; false after SECONDS.
wait_for() {
    local n=$(($3 * 20))
    for _ in $(seq "$n"); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# wait_connecting PORT SECONDS: until a connect to 127.0.0.1:PORT is under way (a socket in
# SYN-SENT); false after SECONDS.
wait_connecting() {
    local peer n=$(($2 * 20))
    peer=$(printf '0100007F:%04X' "$1")
    for _ in $(seq "$n"); do
        awk -v p="$peer" '$3 == p && $4 == "02" { f = 1 } END { exit !f }' /proc/net/tcp &&
            return 0
        sleep 0.05
    done
    return 1
}

# wait_bounded PID SECONDS: waits for a process of this shell; sets RC, or kills it and fails
# after SECONDS.
wait_bounded() {
    local pid=$1 n=$(($2 * 20))
    for _ in $(seq "$n"); do
        if ! kill -0 "$pid" 2>/dev/null; then
            RC=0
            wait "$pid" || RC=$?
            return 0
        fi
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    RC=timeout
    return 1
}

expect_lines() { # name expected-count whole-line haystack
    local n
    n=$(printf '%s\n' "$4" | grep -cxF -- "$3")
    expect_eq "$1" "$2" "$n"
}

expect_count() { # name expected-count needle haystack
    local n
    n=$(printf '%s\n' "$4" | grep -cF -- "$3")
    expect_eq "$1" "$2" "$n"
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
