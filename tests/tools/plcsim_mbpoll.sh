#!/usr/bin/env bash
# plcsim answers an independent client, mbpoll: a write and a read of holding registers and
# of a coil, an input register read, and a refusing and a slow device; its image file keeps the
# tables across a kill; its counters answer in their own form.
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

start_sim "$PLCSIM" --delay 5000
run mbpoll -m tcp -p "$SIM_PORT" -a 1 -0 -1 -o 0.3 -t 4 -r 0 127.0.0.1
expect_in "a slow device times out the client" "timed out" "$OUT$ERR"
stop_sim "$SIM_PID"

# The tables in an image file outlive a killed simulator.
start_sim "$PLCSIM" --image "$WORK/image"
run mbpoll -m tcp -p "$SIM_PORT" -a 1 -0 -1 -o 1 -t 4 -r 200 127.0.0.1 4321
expect_rc "a register written into the image" 0
kill -KILL "$SIM_PID"
wait "$SIM_PID" 2>/dev/null
SIM_PIDS=$(echo "$SIM_PIDS" | tr ' ' '\n' | grep -vx "$SIM_PID" | tr '\n' ' ')
start_sim "$PLCSIM" --image "$WORK/image"
run mbpoll -m tcp -p "$SIM_PORT" -a 1 -0 -1 -o 1 -t 4 -r 200 127.0.0.1
expect_in "the register survives the kill" "[200]: 	4321" "$OUT"
stop_sim "$SIM_PID"

# The counters: a write of two and a read of three, quantities in counters, high word first.
start_sim "$PLCSIM" --delta
run python3 - "$SIM_PORT" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
def ask(pdu, n):
    s.sendall(bytes([0, 1, 0, 0, 0, len(pdu) + 1, 1]) + pdu)
    a = b""
    while len(a) < n:
        a += s.recv(n - len(a))
    return a[7:].hex(" ")
print(ask(bytes.fromhex("10 FC 01 00 02 08 11 11 22 22 33 33 44 44"), 12))
print(ask(bytes.fromhex("03 FC 00 00 03"), 7 + 2 + 12))
print(ask(bytes.fromhex("03 FC 00 00 40"), 9))
PY
expect_rc "a client of the counters" 0
expect_in "the write is echoed" "10 fc 01 00 02" "$OUT"
expect_in "three counters read" "03 0c 00 00 00 00 11 11 22 22 33 33 44 44" "$OUT"
expect_in "64 counters are beyond one answer" "83 03" "$OUT"
stop_sim "$SIM_PID"

run "$PLCSIM" --port 70000
expect_rc "a bad port is a usage error" 2
run "$PLCSIM" --exception 3
expect_rc "an exception without a code is a usage error" 2

finish
