#!/bin/sh
# One end-to-end run with the real driver library: starts the Linux server program on
# 127.0.0.1 (ephemeral port), copies the sample register map into a fresh directory, runs the
# host program that loads the library, stops the server and checks that the server's image
# changed exactly as the host's writes should have changed it.
#
#   run_e2e.sh SERVER HOST LIBRARY MAPFILE EXPECTED [EMULATOR]
#
# With EMULATOR (wine), the host program runs under it and gets Windows paths. With
# MBTCP_E2E_BOM=1 the map is copied with a UTF-8 byte-order mark in front, as an editor saves it.
# Exit code: the host program's, or 1 on a failed check.
set -u
server=$1 host=$2 library=$3 mapfile=$4 expected=$5 emulator=${6:-}

if [ ! -x "$server" ]; then
    echo "FAIL: no server program at $server (build the linux configuration first: make build-linux)"
    exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/mbtcp-e2e.XXXXXX")
trap 'kill "$spid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/cfg"
if [ "${MBTCP_E2E_BOM:-}" = 1 ]; then
    echo "the map copied with a UTF-8 byte-order mark in front"
    printf '\357\273\277' >"$work/cfg/ModbusRegMap.xml"
    cat "$mapfile" >>"$work/cfg/ModbusRegMap.xml"
else
    cp "$mapfile" "$work/cfg/ModbusRegMap.xml"
fi

"$server" "$work/port" "$work/dump" &
spid=$!
# The port file within ten seconds at least (500 pauses): far beyond a start on a busy machine.
i=0
while [ ! -s "$work/port" ]; do
    i=$((i + 1))
    if [ $i -gt 500 ] || ! kill -0 "$spid" 2>/dev/null; then
        echo "FAIL: the server did not start"
        exit 1
    fi
    sleep 0.02
done
port=$(cat "$work/port")
echo "server on 127.0.0.1:$port"

if [ -n "$emulator" ]; then
    wlib=$(winepath -w "$library" 2>/dev/null)
    wcfg="$(winepath -w "$work/cfg" 2>/dev/null)\\"
    "$emulator" "$host" "$wlib" "$port" "$wcfg"
    rc=$?
else
    "$host" "$library" "$port" "$work/cfg/"
    rc=$?
fi
echo "host program exit code $rc"

kill -TERM "$spid"
wait "$spid"
src=$?
if [ $src -ne 0 ]; then
    echo "FAIL: the server ended with $src"
    exit 1
fi
if [ $rc -eq 0 ]; then
    if ! diff -u "$expected" "$work/dump"; then
        echo "FAIL: the server's image differs from the expected changes"
        exit 1
    fi
    echo "server image: exactly the expected changes"
fi
exit $rc
