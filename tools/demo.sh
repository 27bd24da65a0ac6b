#!/usr/bin/env bash
# The demo of `make demo`: plcsim on a free port, and mbhost driving the driver library with
# examples/ModbusRegMap.xml through the main job: the map, what tags become on the wire,
# writes and reads of coils, registers, bits inside registers and a double word, a poll, and
# one traced exchange.
# Usage: demo.sh BIN_DIR EXAMPLES_DIR   (BIN_DIR holds mbhost, plcsim and the driver library)
set -u
BIN=$1
EXAMPLES=$2
TYPE=Modbus_TCP

LOG=$(mktemp)
"$BIN/plcsim" --port 0 >"$LOG" 2>&1 &
SIM=$!
stop() {
    kill "$SIM" 2>/dev/null && wait "$SIM" 2>/dev/null
    rm -f "$LOG"
}
trap stop EXIT
PORT=""
for _ in $(seq 100); do
    PORT=$(sed -n 's/^plcsim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$LOG")
    [ -n "$PORT" ] && break
    sleep 0.05
done
if [ -z "$PORT" ]; then
    echo "demo: plcsim did not start: $(cat "$LOG")" >&2
    exit 1
fi

# colours only on a terminal
if [ -t 1 ]; then
    BOLD=$'\033[1m' CMD=$'\033[36m' NOTE=$'\033[33m' OFF=$'\033[0m'
else
    BOLD="" CMD="" NOTE="" OFF=""
fi

STEP=0
step() {
    STEP=$((STEP + 1))
    printf '\n%s== %d. %s%s\n' "$BOLD" "$STEP" "$1" "$OFF"
    shift
    for line in "$@"; do
        printf '   %s\n' "$line"
    done
}
# Shows and runs one mbhost command; the device options are the same for all of them.
# The driver prints "LoadRegMapFile Start." each time it loads the map; after the first
# command that line is left out.
SHOWN_START=0
mbhost() {
    printf '\n%s$ mbhost %s%s\n' "$CMD" "$*" "$OFF"
    local rc=0
    if [ "$SHOWN_START" = 0 ]; then
        "$BIN/mbhost" -m "$EXAMPLES" -t "$TYPE" -p "$PORT" "$@" 2>&1 || rc=$?
        SHOWN_START=1
    else
        "$BIN/mbhost" -m "$EXAMPLES" -t "$TYPE" -p "$PORT" "$@" 2>&1 |
            grep -v '^driver: LoadRegMapFile Start\.$' || true
        rc=${PIPESTATUS[0]}
    fi
    [ "$rc" = 0 ] || printf '%s(exit code %d)%s\n' "$NOTE" "$rc" "$OFF"
}

cat <<TEXT
The Modbus TCP driver, driven by mbhost, a substitute for the HMI runtime.

plcsim, a Modbus TCP simulator, listens on 127.0.0.1:$PORT. Every mbhost command below runs
with "-m $EXAMPLES -t $TYPE -p $PORT": the register map examples/ModbusRegMap.xml,
its "plc" element of type "$TYPE", and the simulator's port. mbhost loads the driver
library, lays out the host's records and calls PLC_Init and the operations it installs, as
the runtime does. Tags are written ACCESS:AREA:NUMBER[.BIT][@STATION]: access letter W
(word), X (bit), D (double word) or B (byte), an area name of the map, the host's address
number, an optional bit index and station.
TEXT

step "The register map" \
    "PLC_Init loads the map for the PLC type; 'map' lists its areas and ranges per access" \
    "letter, and warns about mistakes that the driver would accept silently." \
    "The driver's own messages appear as 'driver: ...'."
mbhost map

step "What a tag becomes on the wire (no network)" \
    "'explain' shows the 8-byte Modbus address that MB_ParseAddr makes of a tag" \
    "(station, access letter, area type, bit, Modbus area, 24-bit address), and the" \
    "request a read of it sends."
mbhost explain W:4X:100 X:4X:10.3 D:DW:0

step "Coils" "Four coils written with function 15, read back with function 1."
mbhost write X:0X:0 1 0 1 1
mbhost read X:0X:0 4

step "Holding registers" \
    "Two registers written with function 16 and read back with function 3; area HR reaches" \
    "the same registers in the classic numbering, 40001 being register 0."
mbhost write W:4X:100 1234 65535
mbhost read W:4X:100 2
mbhost read W:HR:40101

step "Bits inside a register" \
    "A bit tag in a register area, or a word tag with a bit index, changes only its bit:" \
    "the driver reads the register, sets the bit and writes the register back."
mbhost write W:4X:10 0x8000
mbhost write X:4X:10.3 1
mbhost write W:4X:10.8 1
mbhost read W:4X:10
mbhost read X:4X:10.0 16

step "A double word" \
    "D:DW:n is the register pair 1000 + 2n and 1001 + 2n, low word first."
mbhost write D:DW:0 305419896
mbhost read D:DW:0
mbhost read W:4X:1000 2

step "A poll" \
    "The tags are grouped into blocks with the driver's merge test (MB_CanMerge), each" \
    "block read with one request; a value is shown when it changes. A second client changes" \
    "W:4X:101 during the poll."
( sleep 0.7; "$BIN/mbhost" -m "$EXAMPLES" -t "$TYPE" -p "$PORT" write W:4X:101 42 >/dev/null 2>&1 ) &
WRITER=$!
mbhost poll W:4X:100 W:4X:101 W:4X:104 X:0X:0 X:0X:2 --interval 250 --count 6
wait "$WRITER"

step "One traced exchange" \
    "--trace names the kind of link mbhost carries the bytes on (a plain byte stream unless" \
    "--link says frame or flush) and shows every frame in hex with its decoding:" \
    "transaction id, unit, function, address and quantity, byte count."
mbhost --trace read W:4X:100 2

step "When a tag is wrong" \
    "mbhost says why the driver cannot translate a tag, and exits with code 3."
mbhost read W:4x:100
mbhost read W:4X:70000

printf '\nDone. plcsim stops now. "mbhost --help" lists every command and option;\n'
printf 'docs/INTEGRATOR.md explains the driver for integrators.\n'
