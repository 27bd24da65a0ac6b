#!/usr/bin/env bash
# mbhost.exe with ModbusTcpDriver.dll under Wine, against plcsim on the Linux side: Winsock
# sockets, the DLL loaded with LoadLibrary, its diagnostics passed on, reads and writes that
# mbpoll sees, a time-out and the exit codes; a map directory written "C:\My Cfg\" in a batch
# file; a connect that times out and Ctrl-C during a connect and during a receive; a read with
# several requests under way at once through each kind of link, with the values of one request
# at a time.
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
H="wine $EXE -m $WINMAPS -t SimPLC -p $SIM_PORT --timeout 10000"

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
run $H --as f32 write W:D:50 -0.75
run $H --as f32 --format csv read W:D:50
expect_in "a float written and read under Wine" "W:D:50,4:50,-0.75,0xBF400000" "$(printf '%s' "$OUT" | tr -d '\r')"
run $H write W:IR:1 5
expect_rc "a write to a read-only area under Wine" 3
expect_in "its reason" "3X is read-only: input registers cannot be written" "$ERR"
run $H read W:Q:1
expect_rc "untranslatable tag under Wine" 3
run $H read W:D
expect_rc "usage error under Wine" 2

# a directory written with its trailing backslash in a batch file: the command line takes \"
# for a quote and joins the rest of the line to the value
BAT="$WORK/cfg.bat"
WINEXE="Z:$(printf '%s' "$EXE" | tr / '\\')"
printf '@echo off\r\n%s -m "%s\\" -t SimPLC -p %s read W:D:40\r\necho rc=%%ERRORLEVEL%%\r\n' \
    "$WINEXE" "$WINMAPS" "$SIM_PORT" >"$BAT"
run wine cmd /c "Z:$(printf '%s' "$BAT" | tr / '\\')"
expect_in "the batch file's -m \"DIR\\\" is taken as DIR" "rc=0" "$(printf '%s' "$OUT" | tr -d '\r')"
expect_in "and the rest of the line as the arguments" "W:D:40  4:40" "$OUT"
# a later quoted value with a blank splits the rest where the user did not mean to
printf '@echo off\r\n%s -m "%s\\" -t "Sim PLC" read W:D:40\r\necho rc=%%ERRORLEVEL%%\r\n' \
    "$WINEXE" "$WINMAPS" >"$BAT"
run wine cmd /c "Z:$(printf '%s' "$BAT" | tr / '\\')"
expect_in "a line that cannot be repaired is a usage error" "rc=2" "$(printf '%s' "$OUT" | tr -d '\r')"
expect_in "which says what happened" "makes the quote a part of the value" "$OUT$ERR"
run $H -m "$WINMAPS\"" read W:D:40
expect_rc "a value that ends with the quote" 0

# MaxPending 8 through each kind of link: the values of MaxPending 1 (a flushing link may lose
# answers of a window; the request it lost is repeated alone, so it has two attempts)
for n in 1 8; do
    mkdir -p "$WORK/pending$n"
    sed "s/plctype=\"SimPLC\"/plctype=\"SimPLC\" MaxPending=\"$n\"/" \
        "$SRC/tests/tools/maps/good/ModbusRegMap.xml" >"$WORK/pending$n/ModbusRegMap.xml"
done
# shellcheck disable=SC2046
run $H write W:D:0 $(seq 1000 | awk '{ print ($1 * 7919) % 65536 }')
expect_rc "1000 registers written under Wine" 0
P1="Z:$(printf '%s' "$WORK/pending1" | tr / '\\')"
P8="Z:$(printf '%s' "$WORK/pending8" | tr / '\\')"
run $H -m "$P1" --format csv read W:D:0 1000
expect_rc "1000 registers one request at a time under Wine" 0
REF=$(printf '%s' "$OUT" | tr -d '\r')
expect_eq "the values written" "$(seq 1000 | awk '{ print ($1 * 7919) % 65536 }')" \
    "$(printf '%s\n' "$REF" | sed 1d | cut -d, -f3)"
for k in stream frame flush; do
    A=1
    [ "$k" = flush ] && A=2
    run $H -m "$P8" --link "$k" --attempts "$A" --format csv read W:D:0 1000
    expect_rc "MaxPending 8 on --link $k under Wine" 0
    expect_eq "MaxPending 8 on --link $k under Wine: the values of MaxPending 1" "$REF" \
        "$(printf '%s' "$OUT" | tr -d '\r')"
done
stop_sim "$SIM_PID"

# a listener that never accepts: the connect times out; Ctrl-C ends the wait at once
start_blackhole
run wine "$EXE" -m "$WINMAPS" -t SimPLC -p "$BH_PORT" --timeout 500 read W:D:1
expect_rc "a connect that times out under Wine" 4
expect_in "named as such" "cannot connect to 127.0.0.1:$BH_PORT: no connection within 500 ms" "$ERR"
wine "$EXE" -m "$WINMAPS" -t SimPLC -p "$BH_PORT" --timeout 60000 read W:D:1 \
    >"$WORK/int.out" 2>"$WORK/int.err" &
PID=$!
wait_connecting "$BH_PORT" 60 || fail "the connect did not begin under Wine"
kill -INT "$PID"
wait_bounded "$PID" 20
expect_eq "Ctrl-C during a connect under Wine: 130" 130 "$RC"
expect_in "interrupted" "mbhost: interrupted" "$(cat "$WORK/int.err")"

start_sim "$PLCSIM" --delay 60000 --verbose
wine "$EXE" -m "$WINMAPS" -t SimPLC -p "$SIM_PORT" --timeout 60000 read W:D:1 \
    >"$WORK/int.out" 2>"$WORK/int.err" &
PID=$!
if wait_for "$SIM_ERR" "function 3" 20; then
    kill -INT "$PID"
    wait_bounded "$PID" 20
    expect_eq "Ctrl-C during a receive under Wine: 130" 130 "$RC"
    expect_in "interrupted" "mbhost: interrupted" "$(cat "$WORK/int.err")"
else
    fail "the request never reached the slow plcsim"
    kill "$PID"
fi
stop_sim "$SIM_PID"

start_sim "$PLCSIM" --delay 3000
run wine "$EXE" -m "$WINMAPS" -t SimPLC -p "$SIM_PORT" --timeout 200 read W:D:1
expect_rc "time-out under Wine" 4
expect_in "time-out named" "no answer within 200 ms" "$ERR"
expect_in "the DLL's message passed on" "driver: [1095] [MB_DataIO] ReadRegs Err" "$ERR"
stop_sim "$SIM_PID"

finish
