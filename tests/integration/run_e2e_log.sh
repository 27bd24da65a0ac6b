#!/bin/sh
# The driver's diagnostic log with the real library: two simulators on 127.0.0.1 (ephemeral
# ports), one that answers function 3 with exception 2 and one that answers late; a map whose
# PLC types ask for the log in a file and on the debug output; the host program that loads the
# library meets a refused connect, the exception and the late answer. Each must leave its line:
# in the file, and on the debug output (standard error on Linux; OutputDebugString under Wine,
# shown by Wine's debug channel "debugstr").
#
#   run_e2e_log.sh PLCSIM HOST LIBRARY [EMULATOR]
#
# Exit code: 0 when every line is there and the host program's checks passed, else 1.
set -u
plcsim=$1 host=$2 library=$3 emulator=${4:-}

if [ ! -x "$plcsim" ]; then
    echo "FAIL: no simulator at $plcsim (build the linux configuration first: make build-linux)"
    exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/mbtcp-e2e-log.XXXXXX")
pids=
trap 'for p in $pids; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

# start NAME ARGS...: a simulator on an ephemeral port; its port in the file NAME.port
start() {
    name=$1
    shift
    "$plcsim" --port 0 "$@" >"$work/$name.out" 2>&1 &
    pids="$pids $!"
    # the ready line within ten seconds at least (500 pauses)
    i=0
    while ! grep -q 'listening on' "$work/$name.out" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt 500 ]; then
            echo "FAIL: the simulator ($*) did not start"
            exit 1
        fi
        sleep 0.02
    done
    sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$name.out" >"$work/$name.port"
}
start refusing --exception 3:2
start late --delay 1500
mkdir -p "$work/cfg"
area='<wordaddr ResCount="1"><res Reg="4X" Jinzhi="d"><Area Range="0 65535" RelReg="4" BaseAddr="0" AreaType="4"/></res></wordaddr>'
cat >"$work/cfg/ModbusRegMap.xml" <<MAP
<?xml version="1.0" encoding="UTF-8"?>
<ModbusRegMap>
  <plc plctype="LogFile" Log="driver.log">$area</plc>
  <plc plctype="LogDebug" Log="debug">$area</plc>
</ModbusRegMap>
MAP

# run TYPE: the host program for the PLC type; its standard error in TYPE.err
run() {
    if [ -n "$emulator" ]; then
        wlib=$(winepath -w "$library" 2>/dev/null)
        wcfg="$(winepath -w "$work/cfg" 2>/dev/null)\\"
        WINEDEBUG=-all,+debugstr "$emulator" "$host" "$wlib" "$wcfg" "$1" \
            "$(cat "$work/refusing.port")" "$(cat "$work/late.port")" 2>"$work/$1.err"
    else
        "$host" "$library" "$work/cfg/" "$1" "$(cat "$work/refusing.port")" \
            "$(cat "$work/late.port")" 2>"$work/$1.err"
    fi
}

status=0
# expect WHERE WHAT PATTERN: a line of the log in the file WHERE that matches PATTERN
expect() {
    if grep -E -q "$3" "$1"; then
        echo "ok: $2"
    else
        echo "FAIL: no line for $2 (pattern: $3)"
        status=1
    fi
}
lines() {
    expect "$1" "the refused connect" \
        'dev 2 st 1 connect 127\.0\.0\.1:[0-9]+: failed after [0-9.]+ ms: error (111|10061) \('
    expect "$1" "the exception" \
        'dev 2 st 1 fc=3 read holding registers addr=100 qty=10: attempt 1 of 1 failed after [0-9.]+ ms: exception 2 \(illegal data address\)'
    expect "$1" "the late answer" \
        'dev 2 st 1 fc=3 read holding registers addr=100 qty=10: attempt 1 of 1 failed after [0-9.]+ ms: no answer within the time-out \(500 ms\)'
    expect "$1" "the summary at the release" \
        'dev 2 st 1 summary of [0-9.]+ s: exchanges 2, failed 2 \(no answer 1, exception 1\), retries 0, round trip none timed'
}

if ! run LogFile; then
    echo "FAIL: the host program's checks (log in a file)"
    status=1
fi
lines "$work/cfg/driver.log"
if ! run LogDebug; then
    echo "FAIL: the host program's checks (log on the debug output)"
    status=1
fi
lines "$work/LogDebug.err"
if [ $status -ne 0 ]; then
    echo "--- driver.log"
    cat "$work/cfg/driver.log"
    echo "--- the debug output"
    cat "$work/LogDebug.err"
fi
exit $status
