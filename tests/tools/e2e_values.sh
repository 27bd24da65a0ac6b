#!/usr/bin/env bash
# Typed values (--as) end to end, with mbpoll as the independent reader and writer: signed and
# unsigned words, 32-bit integers and floats over two registers in the word order of the area
# (low word first in a plain area, high word first in an 'R' area), hexadecimal and binary,
# and bit values in any letter case.
# Usage: e2e_values.sh BIN_DIR SOURCE_DIR   (BIN_DIR holds mbhost, plcsim and the driver)
set -u
. "$(dirname "$0")/lib.sh"
BIN=$1
SRC=$2
MBHOST=$BIN/mbhost

start_sim "$BIN/plcsim"
P=$SIM_PORT
H="$MBHOST -m $SRC/tests/tools/maps/good -t SimPLC -p $P --timeout 2000"
# mbpoll: references from 0 (-0), one poll (-1); 32-bit types low word first unless -B
MBPOLL="mbpoll -m tcp -p $P -a 1 -0 -1 -o 2"

# 16-bit
run $H --as i16 write W:D:10 -- -2 32767
expect_rc "write i16" 0
run $MBPOLL -t 4 -r 10 -c 2 127.0.0.1
expect_in "mbpoll reads -2" "[10]: 	65534 (-2)" "$OUT"
run $H --as i16 --format csv read W:D:10 2
expect_eq "read i16" "tag,modbus,value,hex
W:D:10,4:10,-2,0xFFFE
W:D:11,4:11,32767,0x7FFF" "$OUT"
run $H --as u16 read W:D:10
expect_in "read u16" "65534" "$OUT"
run $H --as hex write W:D:12 beef 0x00Ff
run $H --as bin write W:D:14 0b1010000000000101
run $H --format csv --as hex read W:D:12 3
expect_eq "hex and binary written, hex read" "tag,modbus,value,hex
W:D:12,4:12,0xBEEF,0xBEEF
W:D:13,4:13,0x00FF,0x00FF
W:D:14,4:14,0xA005,0xA005" "$OUT"
run $H --as bin --format json read W:D:14
expect_eq "binary as a JSON string" "0b1010000000000101" "$(printf '%s' "$OUT" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["value"])')"

# 32-bit over two registers of a plain area: the low word first
run $H --as f32 write W:D:20 1.5 -0.25
expect_rc "write two floats" 0
run $MBPOLL -t 4:float -r 20 -c 2 127.0.0.1
expect_in "mbpoll reads the first float" "[20]: 	1.5" "$OUT"
expect_in "mbpoll reads the second" "[22]: 	-0.25" "$OUT"
run $MBPOLL -t 4:float -r 30 127.0.0.1 3.25
run $H --as f32 --format csv read W:D:30 1
expect_eq "a float that mbpoll wrote" "tag,modbus,value,hex
W:D:30,4:30,3.25,0x40500000" "$OUT"
run $H --as f32 --format csv read W:D:20 2
expect_eq "each float labelled by its own first number" "tag,modbus,value,hex
W:D:20,4:20,1.5,0x3FC00000
W:D:22,4:22,-0.25,0xBE800000" "$OUT"
run $H --as i32 write W:D:40 -- -100000
run $MBPOLL -t 4:int -r 40 127.0.0.1
expect_in "mbpoll reads the i32" "[40]: 	-100000" "$OUT"
run $H --as u32 read W:D:40
expect_in "read as u32" "4294867296" "$OUT"
run $H --as f32 read D:D:20
expect_in "a double word tag as f32" "1.5" "$OUT"
run $H --as hex read D:D:40
expect_in "a double word in hex" "0xFFFE7960" "$OUT"

# an 'R' area: the register at the lower address holds the high word (mbpoll -B)
run $H --as f32 write W:DR:0 1.5
run $MBPOLL -t 4:float -B -r 5000 127.0.0.1
expect_in "mbpoll reads the float high word first" "[5000]: 	1.5" "$OUT"
run $MBPOLL -t 4 -r 5000 -c 2 127.0.0.1
expect_in "the high word at the lower register" "[5000]: 	16320" "$OUT"
expect_in "the low word above it" "[5001]: 	0" "$OUT"
run $MBPOLL -t 4:int -B -r 5002 127.0.0.1 -- -7
run $H --as i32 read D:DR:1
expect_in "a double word of the R area that mbpoll wrote" "-7" "$OUT"
run $H write W:DR:2 7
run $H --format csv read W:DR:0 3
expect_rc "an odd number of words of register pairs" 0
expect_in "the last word from its own register" "W:DR:2,R:5003,7,0x0007" "$OUT"
run $H --format csv read W:DR:0 2
expect_eq "a whole pair, each word shown at the register it came from" "tag,modbus,value,hex
W:DR:0,R:5001,0,0x0000
W:DR:1,R:5000,16320,0x3FC0" "$OUT"

# a poll of typed values
run $H --as f32 --format csv poll W:D:20 W:D:22 --count 1
expect_rc "poll as f32" 0
expect_in "first float" ",W:D:20,1.5" "$OUT"
expect_in "second float" ",W:D:22,-0.25" "$OUT"
expect_in "one block of four words" "4 words from 4:20: W:D:20 W:D:22" "$ERR"

# bit values in any letter case
run $H write X:M:3 ON
run $H write X:M:4 True
run $H write X:M:5 oFF
run $MBPOLL -t 0 -r 3 -c 3 127.0.0.1
expect_in "ON" "[3]: 	1" "$OUT"
expect_in "True" "[4]: 	1" "$OUT"
expect_in "oFF" "[5]: 	0" "$OUT"
run $H write X:M:3 yes
expect_rc "a bit value that is none" 2

# usage errors of the types
run $H --as u16 read D:D:1
expect_rc "a 16-bit type for a double word" 2
expect_in "says so" "--as u16 is one word, and D:D:1 is a double word" "$ERR"
run $H --as f32 write W:D:1 one
expect_rc "a float that is none" 2
run $H --as i16 write W:D:1 40000
expect_rc "an i16 out of range" 2
expect_in "the range" "is not a number from -32768 to 32767" "$ERR"
stop_sim "$SIM_PID"

finish
