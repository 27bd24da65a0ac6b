#!/usr/bin/env bash
# mbhost.exe with ModbusTcpDriver.dll under Wine, against plcsim on the Linux side: Winsock
# sockets, the DLL loaded with LoadLibrary, its diagnostics passed on, reads and writes that
# mbpoll sees, a time-out and the exit codes.
# Usage: wine_mbhost.sh EXE_DIR PLCSIM SOURCE_DIR
set -u
. "$(dirname "$0")/lib.sh"
EXE=$1/mbhost.exe
PLCSIM=$2
SRC=$3
if [ ! -x "$PLCSIM" ]; then
    echo "FAIL: $PLCSIM is missing: build the Linux configuration first (make build-linux)"
    exit 1
fi
WINMAPS="Z:$(printf '%s' "$SRC/tests/tools/maps/good" | tr / '\\')"

start_sim "$PLCSIM"
H="wine $EXE -m $WINMAPS -t SimPLC -p $SIM_PORT --timeout 2000"

run $H write W:D:40 4321 17
expect_rc "write under Wine" 0
run mbpoll -m tcp -p "$SIM_PORT" -a 1 -0 -1 -o 2 -t 4 -r 40 -c 2 127.0.0.1
expect_in "mbpoll sees the first register" "[40]: 	4321" "$OUT"
expect_in "mbpoll sees the second register" "[41]: 	17" "$OUT"
run $H --format csv read W:D:40 2
expect_rc "read under Wine" 0
expect_in "values read" "W:D:41,4:41,17,0x0011" "$(printf '%s' "$OUT" | tr -d '\r')"
run $H write X:D:40.15 1
run $H read W:D:40
expect_in "bit inside a register under Wine" "0x90E1" "$OUT"
run $H --trace poll X:M:1 X:M:2 --count 1
expect_rc "poll under Wine" 0
expect_in "one block" "in 1 block " "$ERR"
expect_in "traced" "fc=1 read coils addr=1 qty=2" "$ERR"
run $H read W:Q:1
expect_rc "untranslatable tag under Wine" 3
run $H read W:D
expect_rc "usage error under Wine" 2
stop_sim "$SIM_PID"

start_sim "$PLCSIM" --delay 1000
run wine "$EXE" -m "$WINMAPS" -t SimPLC -p "$SIM_PORT" --timeout 200 read W:D:1
expect_rc "time-out under Wine" 4
expect_in "time-out named" "no answer within 200 ms" "$ERR"
expect_in "the DLL's message passed on" "driver: [1095] [MB_DataIO] ReadRegs Err" "$ERR"
stop_sim "$SIM_PID"

finish
