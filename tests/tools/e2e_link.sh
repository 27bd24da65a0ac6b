#!/usr/bin/env bash
# mbhost and the link: a failed connect named by its kind (refused, timed out) with address and
# port; a poll that survives plcsim stopped and started again on the same port; Ctrl-C during
# a connect to a listener that never accepts and during a receive from a slow device; poll
# --every; long reads in several requests; a read with several requests under way at once
# through each kind of link (--link), with the values of one request at a time; each way an
# answer can fail named by its reason.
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
wait_connecting "$BH_PORT" 30 || fail "the connect did not begin"
kill -INT "$PID"
wait_bounded "$PID" 30
expect_eq "SIGINT during a connect ends it at once with 130" 130 "$RC"
expect_in "interrupted" "mbhost: interrupted" "$(cat "$WORK/int.err")"
expect_not_in "no connect failure reported" "cannot connect" "$(cat "$WORK/int.err")"

# ---- Ctrl-C during a receive: plcsim answers after a minute
start_sim "$BIN/plcsim" --delay 60000 --verbose
SLOW=$SIM_PORT
SLOW_PID=$SIM_PID
$M -p "$SLOW" --timeout 60000 read W:D:1 >"$WORK/int.out" 2>"$WORK/int.err" &
PID=$!
if wait_for "$SIM_ERR" "function 3" 30; then
    kill -INT "$PID"
    wait_bounded "$PID" 30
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
wait_bounded "$PID" 30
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
$H poll W:D:5 X:M:1 --interval 100 --count 200 >"$WORK/poll.out" 2>"$WORK/poll.err" &
POLL=$!
wait_for "$WORK/poll.out" "W:D:5" 20 || fail "the poll did not start"
stop_sim "$SIM_PID"
# a few rounds without the simulator: the first reopen fails, and the next, 250 ms later, too
wait_for "$WORK/poll.err" "cannot reopen the link" 20 || fail "the poll did not try to reopen"
sleep 3
start_sim_at "$P" "$BIN/plcsim"
run $H write W:D:5 99 # the restarted simulator starts from zero; then 99
wait_for "$WORK/poll.out" "99" 30 || fail "the poll did not read the new value"
wait_bounded "$POLL" 90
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

# ---- several requests under way (MaxPending 8) through each kind of link: the values of one
# request at a time. A frame link drops nothing of these answers; a flushing link may discard
# answers that came before the window's last request went out, and the driver then reads the
# rest one request at a time (message 1096), with the attempt that the window lost repeated
# alone: so it is given two attempts.
for n in 1 8; do
    mkdir -p "$WORK/pending$n"
    sed "s/plctype=\"SimPLC\"/plctype=\"SimPLC\" MaxPending=\"$n\"/" "$MAPS/good/ModbusRegMap.xml" \
        >"$WORK/pending$n/ModbusRegMap.xml"
done
# shellcheck disable=SC2046
run $H write W:D:0 $(seq 1000 | awk '{ print ($1 * 7919) % 65536 }')
expect_rc "1000 registers written" 0
ONE="$MBHOST -t SimPLC -p $P --timeout 2000 -m $WORK/pending1"
EIGHT="$MBHOST -t SimPLC -p $P --timeout 2000 -m $WORK/pending8"
run $ONE --format csv read W:D:0 1000
expect_rc "1000 registers one request at a time" 0
REF=$OUT
expect_eq "the values written" "$(seq 1000 | awk '{ print ($1 * 7919) % 65536 }')" \
    "$(printf '%s\n' "$REF" | sed 1d | cut -d, -f3)"
for k in stream frame flush; do
    A=1
    [ "$k" = flush ] && A=2
    run $EIGHT --link "$k" --attempts "$A" --trace --format csv read W:D:0 1000
    expect_rc "MaxPending 8 on --link $k" 0
    expect_eq "MaxPending 8 on --link $k: the values of MaxPending 1" "$REF" "$OUT"
    expect_eq "--link $k: eight requests before the first answer" 8 \
        "$(printf '%s\n' "$ERR" | sed '/^trace <- /q' | grep -c '^trace -> ')"
    expect_in "--trace names the kind" "trace    link $k: " "$ERR"
    [ "$k" = flush ] || expect_not_in "--link $k: no answer lost" "[1096]" "$ERR"
done
run $EIGHT --format csv read W:D:0 1000
expect_eq "stream is the default" "$REF" "$OUT"
stop_sim "$SIM_PID"

# ---- each way an answer can fail, named by its reason after the link has closed; the same
# on a frame link
for c in \
    "bytecount|read W:D:10 3|the answer's byte count is not the one asked for" \
    "function|read W:D:10 3|the device answered with another function code" \
    "others|read W:D:10 3|only frames of other transactions came" \
    "notaframe|read W:D:10 3|bytes came that are no Modbus TCP frame" \
    "echo|write W:D:10 5|the answer's echo differs from the request" \
    "short|read W:D:10 3|incomplete answer within 300 ms" \
    "close|read W:D:10|the device closed the connection"; do
    mode=${c%%|*}
    rest=${c#*|}
    start_fakedev "$mode"
    for k in stream frame; do
        # shellcheck disable=SC2086
        run $M -p "$FAKE_PORT" --timeout 300 --link "$k" ${rest%%|*}
        expect_rc "$mode on --link $k" 4
        expect_in "$mode on --link $k: the reason" "${rest#*|}" "$ERR"
        expect_not_in "$mode on --link $k: not blamed on the connection" "no connection" "$ERR"
    done
    stop_pid "$FAKE_PID"
done

finish
