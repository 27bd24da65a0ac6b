#!/usr/bin/env bash
# mbhost and the link: a failed connect named by its kind (refused, timed out) with address and
# port; a poll that survives plcsim stopped and started again on the same port; Ctrl-C during
# a connect to a listener that never accepts and during a receive from a slow device; poll
# --every; long reads in several requests.
# Usage: e2e_link.sh BIN_DIR SOURCE_DIR   (BIN_DIR holds mbhost, plcsim and the driver)
set -u
. "$(dirname "$0")/lib.sh"
BIN=$1
SRC=$2
MAPS=$SRC/tests/tools/maps
MBHOST=$BIN/mbhost
M="$MBHOST -m $MAPS/good -t SimPLC"

# ---- connect failures by kind
CLOSED=$(free_port)
run $M -p "$CLOSED" --timeout 20000 read W:D:1
expect_rc "a closed port" 4
expect_in "refused, with address and port" "cannot connect to 127.0.0.1:$CLOSED: connection refused" "$ERR"
expect_not_in "not a time-out: it failed at once" "no connection within" "$ERR"
run $M --host "localhost:$CLOSED" read W:D:1
expect_in "the host name and its address" "cannot connect to localhost:$CLOSED (127.0.0.1): connection refused" "$ERR"

start_blackhole
run $M -p "$BH_PORT" --timeout 500 read W:D:1
expect_rc "a listener that never accepts" 4
expect_in "timed out, with address and port" "cannot connect to 127.0.0.1:$BH_PORT: no connection within 500 ms (connect timed out" "$ERR"

# ---- Ctrl-C during a connect: at once, not after the time-out
$M -p "$BH_PORT" --timeout 60000 read W:D:1 >"$WORK/int.out" 2>"$WORK/int.err" &
PID=$!
sleep 1
kill -INT "$PID"
wait_bounded "$PID" 10
expect_eq "SIGINT during a connect ends it at once with 130" 130 "$RC"
expect_in "interrupted" "mbhost: interrupted" "$(cat "$WORK/int.err")"
expect_not_in "no connect failure reported" "cannot connect" "$(cat "$WORK/int.err")"

# ---- Ctrl-C during a receive: plcsim answers after a minute
start_sim "$BIN/plcsim" --delay 60000 --verbose
SLOW=$SIM_PORT
SLOW_PID=$SIM_PID
$M -p "$SLOW" --timeout 60000 read W:D:1 >"$WORK/int.out" 2>"$WORK/int.err" &
PID=$!
if wait_for "$SIM_ERR" "function 3" 10; then
    kill -INT "$PID"
    wait_bounded "$PID" 10
    expect_eq "SIGINT during a receive ends it at once with 130" 130 "$RC"
    expect_in "interrupted" "mbhost: interrupted" "$(cat "$WORK/int.err")"
    expect_not_in "not a time-out" "no answer within" "$(cat "$WORK/int.err")"
else
    fail "the request never reached the slow plcsim"
    kill "$PID"
fi
$M -p "$SLOW" --timeout 60000 --interval 100 poll W:D:1 >"$WORK/int.out" 2>"$WORK/int.err" &
PID=$!
sleep 1
kill -INT "$PID"
wait_bounded "$PID" 10
expect_eq "SIGINT during a poll's receive: 130" 130 "$RC"
kill "$SLOW_PID" # asleep in its delay: SIGTERM ends it
wait "$SLOW_PID" 2>/dev/null
SIM_PIDS=$(echo "$SIM_PIDS" | tr ' ' '\n' | grep -vx "$SLOW_PID" | tr '\n' ' ')

# ---- a poll that survives a lost link
start_sim "$BIN/plcsim"
P=$SIM_PORT
H="$M -p $P --timeout 500"
run $H write W:D:5 7
run $H write X:M:1 1
$H poll W:D:5 X:M:1 --interval 100 --count 100 >"$WORK/poll.out" 2>"$WORK/poll.err" &
POLL=$!
wait_for "$WORK/poll.out" "W:D:5" 10 || fail "the poll did not start"
stop_sim "$SIM_PID"
sleep 1.5 # a few rounds without the simulator
start_sim_at "$P" "$BIN/plcsim"
run $H write W:D:5 99 # the restarted simulator starts from zero; then 99
wait_for "$WORK/poll.out" "99" 15 || fail "the poll did not read the new value"
wait_bounded "$POLL" 30
expect_eq "the poll ends with the exit status of a failed round" 4 "$RC"
OUT=$(cat "$WORK/poll.out")
ERR=$(cat "$WORK/poll.err")
expect_count "link lost, once" 1 "mbhost: link lost: the device closed the connection" "$ERR"
expect_count "link back, once" 1 "mbhost: link back after" "$ERR"
expect_count "the reopen's failure told once" 1 "cannot reopen the link to 127.0.0.1:$P: connection refused" "$ERR"
expect_lines "the driver's connect message shown once" 1 "driver: [136] [TCP_OneConnect_NoBlock] the getsockopt FALSE  error is 111" "$ERR"
expect_in "and its count when the link is back" "driver: [136] [TCP_OneConnect_NoBlock] the getsockopt FALSE  error is 111 (" "$ERR"
expect_in "the values failed while the link was lost" "W:D:5  error" "$OUT"
expect_in "and came back" "W:D:5  99" "$OUT"
expect_count "changes only: the value 7 once" 1 "W:D:5  7" "$OUT"

# ---- --every: every value of every round
run $H --every --format csv poll W:D:5 X:M:1 --interval 10 --count 3
expect_rc "poll --every" 0
expect_count "three rows of each tag" 3 ",W:D:5,99" "$OUT"
expect_count "three rows of the bit" 3 ",X:M:1,0" "$OUT"

# ---- long reads: several requests, every answer received whole
run $H write W:D:0 1 2 3
run $H --trace read W:D:0 250
expect_rc "a read of 250 registers" 0
expect_count "in requests of MaxReadLen" 3 "trace -> " "$ERR"
expect_in "the last one" "W:D:249  4:249   0" "$OUT"
stop_sim "$SIM_PID"

finish
