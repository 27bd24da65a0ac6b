#!/usr/bin/env bash
# plcsim answers an independent client, mbpoll: a write and a read of holding registers and
# of a coil, an input register read, and a refusing and a slow device.
# Usage: plcsim_mbpoll.sh PLCSIM
set -u
. "$(dirname "$0")/lib.sh"
PLCSIM=$1

start_sim "$PLCSIM"
P=$SIM_PORT
# mbpoll counts references from 1: reference 101 is register address 100
MBPOLL="mbpoll -m tcp -p $P -a 1 -0 -1 -o 2"

run $MBPOLL -t 4 -r 100 127.0.0.1 1234 65531
expect_rc "mbpoll writes two holding registers" 0
expect_in "mbpoll reports the write" "Written 2 references" "$OUT"

run $MBPOLL -t 4 -r 100 -c 2 127.0.0.1
expect_rc "mbpoll reads them back" 0
expect_in "first register" "[100]: 	1234" "$OUT"
expect_in "second register" "[101]: 	65531" "$OUT"

run $MBPOLL -t 0 -r 7 127.0.0.1 1
expect_rc "mbpoll writes a coil" 0
run $MBPOLL -t 0 -r 6 -c 3 127.0.0.1
expect_rc "mbpoll reads coils" 0
expect_in "coil 6 clear" "[6]: 	0" "$OUT"
expect_in "coil 7 set" "[7]: 	1" "$OUT"
expect_in "coil 8 clear" "[8]: 	0" "$OUT"

run $MBPOLL -t 3 -r 0 -c 2 127.0.0.1
expect_rc "mbpoll reads input registers" 0
expect_in "input registers start at zero" "[0]: 	0" "$OUT"
stop_sim "$SIM_PID" INT

start_sim "$PLCSIM" --exception 3:2
run mbpoll -m tcp -p "$SIM_PORT" -a 1 -0 -1 -o 1 -t 4 -r 0 127.0.0.1
expect_in "a refusing device answers with the exception" "Illegal data address" "$OUT$ERR"
run mbpoll -m tcp -p "$SIM_PORT" -a 1 -0 -1 -o 1 -t 0 -r 0 127.0.0.1
expect_rc "other functions are still served" 0
stop_sim "$SIM_PID"

start_sim "$PLCSIM" --delay 1500
run mbpoll -m tcp -p "$SIM_PORT" -a 1 -0 -1 -o 0.3 -t 4 -r 0 127.0.0.1
expect_in "a slow device times out the client" "timed out" "$OUT$ERR"
stop_sim "$SIM_PID"

run "$PLCSIM" --port 70000
expect_rc "a bad port is a usage error" 2
run "$PLCSIM" --exception 3
expect_rc "an exception without a code is a usage error" 2

finish
