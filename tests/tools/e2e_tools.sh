#!/usr/bin/env bash
# mbhost end to end: the driver library loaded as the host loads it, against plcsim, with
# mbpoll as an independent reader of what the driver wrote. Exit codes, messages, reads,
# writes, bits inside registers, double words, poll blocks, explain, trace and map warnings.
# Usage: e2e_tools.sh BIN_DIR SOURCE_DIR   (BIN_DIR holds mbhost, plcsim and the driver)
set -u
. "$(dirname "$0")/lib.sh"
BIN=$1
SRC=$2
MAPS=$SRC/tests/tools/maps
MBHOST=$BIN/mbhost

start_sim "$BIN/plcsim"
P=$SIM_PORT
H="$MBHOST -m $MAPS/good -t SimPLC -p $P --timeout 2000"
MBPOLL="mbpoll -m tcp -p $P -a 1 -0 -1 -o 2"

# ---- usage errors: exit 2, message on stderr, nothing on stdout
run "$MBHOST" --help
expect_rc "--help" 0
expect_in "--help documents the tag syntax" "ACCESS:AREA:NUMBER[.BIT][@STATION]" "$OUT"
expect_in "--help names the link's kinds and the default" "stream  (default) a plain byte stream" "$OUT"
run "$MBHOST"
expect_rc "no command" 2
expect_in "no command says so" "no command given" "$ERR"
run $H frobnicate
expect_rc "unknown command" 2
run $H --bogus read W:D:1
expect_rc "unknown option" 2
expect_in "unknown option named" "unknown option --bogus" "$ERR"
run $H read W:D
expect_rc "tag that does not parse" 2
expect_in "parse error says why" "expected three fields separated by ':'" "$ERR"
expect_eq "usage errors print nothing on stdout" "" "$OUT"
run $H read W:D:1.16
expect_rc "bit index out of range" 2
run $H write W:D:1 70000
expect_rc "value out of range" 2
expect_in "value error names the range" "is not a number from -32768 to 65535" "$ERR"
run $H write X:M:1 2
expect_rc "bit value other than 0 and 1" 2
run $H --port 0 read W:D:1
expect_rc "port 0" 2

# ---- driver and map errors
run $H --driver "$BIN/no-such-driver.so" read W:D:1
expect_rc "driver that cannot be loaded" 1
run "$MBHOST" -m "$MAPS/good" -t NoSuchPLC -p "$P" read W:D:1
expect_rc "PLC type not in the map" 3
expect_in "the types of the file are listed" '"OtherPLC", "SimPLC"' "$ERR"
run "$MBHOST" -m "$WORK/nowhere" -t SimPLC -p "$P" read W:D:1
expect_rc "no map file" 3
mkdir -p "$WORK/bad"
printf '<ModbusRegMap>\n<plc plctype="SimPLC">\n</ModbusRegMap>\n' >"$WORK/bad/ModbusRegMap.xml"
run "$MBHOST" -m "$WORK/bad" -t SimPLC map
expect_rc "map that is not well-formed" 3
expect_in "the line and column of the fault" "ModbusRegMap.xml:3:1: not well-formed: end tag </ModbusRegMap> does not close the open element <plc>" "$ERR"
run "$MBHOST" -m "$MAPS/good" -p "$P" explain W:D:1
expect_rc "without --type the first plc element is used" 0
expect_in "the first type's map was loaded (no IR area there)" "W:D:1" "$OUT"

# tags the driver cannot translate: exit 3 and the reason
run $H read W:Q:1
expect_rc "unknown area" 3
expect_in "unknown area named, with the areas of the letter" \
    'unknown area "Q" for access letter W (word); the map'"'"'s W areas: "D", "IR"' "$ERR"
run $H read W:d:1
expect_in "a name in another case is pointed out" 'did you mean "D"?' "$ERR"
run $H read W:D:10000
expect_rc "number outside every range" 3
expect_in "no range, with the ranges" 'no range of area "D" holds the number 10000; its ranges: 0 to 9999' "$ERR"
run $H --station 256 read W:D:1
expect_rc "a default station above 255 is a usage error" 2
expect_in "the station's range named" 'option --station: "256" is not a number from 0 to 255' "$ERR"
run $H read W:D:1@256
expect_rc "a tag's station above 255 is a usage error" 2
run $H --station 255 explain W:D:1 W:D:1@7 W:D:1@0
expect_rc "stations 0 and 255, as gateways need them" 0
expect_in "default station 255 is in the address" "FF 57 01 FF 34 01 00 00" "$OUT"
expect_in "a tag with its own station" "07 57 01 FF 34 01 00 00" "$OUT"
expect_in "a tag of station 0" "00 57 01 FF 34 01 00 00" "$OUT"
run $H -a 0 explain W:D:1@255
expect_rc "-a as another name of -s" 0
expect_in "a tag of station 255 under default station 0" "FF 57 01 FF 34 01 00 00" "$OUT"

# ---- explain: no network needed
run "$MBHOST" -m "$MAPS/good" -t SimPLC -p 1 explain W:D:100 X:M:5 X:D:300.3 D:D:200 X:I:7 W:IR:2
expect_rc "explain" 0
expect_in "word tag: MbAddr bytes" "01 57 01 FF 34 64 00 00" "$OUT"
expect_in "word tag: the read request" "03 00 64 00 01" "$OUT"
expect_in "word tag: decoded" "fc=3 read holding registers addr=100 qty=1" "$OUT"
expect_in "coil tag: function 1" "fc=1 read coils addr=5 qty=1" "$OUT"
expect_in "bit inside a register: register 300 read" "fc=3 read holding registers addr=300 qty=1" "$OUT"
expect_in "bit inside a register: address 300*16+3" "01 58 01 03 34 C3 12 00" "$OUT"
expect_in "double word: two registers" "fc=3 read holding registers addr=200 qty=2" "$OUT"
expect_in "discrete input: function 2" "fc=2 read discrete inputs addr=7 qty=1" "$OUT"
expect_in "input register: function 4" "fc=4 read input registers addr=2 qty=1" "$OUT"
run "$MBHOST" -m "$MAPS/good" -t SimPLC --format json explain W:D:100
expect_rc "explain as JSON" 0
expect_eq "explain JSON parses" "4:100" "$(printf '%s' "$OUT" | python3 -c 'import json,sys; r=json.load(sys.stdin)[0]; print(r["mbarea"] + ":" + str(r["address"]))')"

# ---- writes and reads, checked with mbpoll
run $H write W:D:100 1234
expect_rc "write a register" 0
run $MBPOLL -t 4 -r 100 127.0.0.1
expect_in "mbpoll sees the register" "[100]: 	1234" "$OUT"
run $H read W:D:100
expect_rc "read a register" 0
expect_in "the value read" "1234" "$OUT"
expect_in "the hex form" "0x04D2" "$OUT"

run $H write W:D:10 1 2 0xFFFF -1
expect_rc "write four registers" 0
run $H --format csv read W:D:10 4
expect_rc "read four registers as CSV" 0
expect_eq "CSV rows" "tag,modbus,value,hex
W:D:10,4:10,1,0x0001
W:D:11,4:11,2,0x0002
W:D:12,4:12,65535,0xFFFF
W:D:13,4:13,65535,0xFFFF" "$OUT"

run $H write X:M:5 1
expect_rc "write a coil" 0
run $MBPOLL -t 0 -r 4 -c 3 127.0.0.1
expect_in "mbpoll sees the coil" "[5]: 	1" "$OUT"
expect_in "and not its neighbour" "[4]: 	0" "$OUT"
run $H write X:M:20 1 0 1 1
run $H --format json read X:M:20 4
expect_rc "read coils as JSON" 0
expect_eq "coil values" "1,0,1,1" "$(printf '%s' "$OUT" | python3 -c 'import json,sys; print(",".join(str(r["value"]) for r in json.load(sys.stdin)))')"

# bits inside registers: read-modify-write leaves the other bits alone
run $H write W:D:300 0x8001
run $H write X:D:300.3 1
expect_rc "write a bit inside a register (X tag)" 0
run $H write W:D:300.6 1
expect_rc "write a bit inside a register (word tag with a bit index)" 0
run $H read W:D:300
expect_in "register 300 has bits 0, 3, 6 and 15" "0x8049" "$OUT"
run $H read X:D:300.3
expect_in "bit read back" "X:D:300.3  4:300.3  1" "$OUT"
run $H read W:D:300.14 3
expect_rc "bits across a register boundary" 0
expect_in "bit 15 of register 300" "4:300.15" "$OUT"
expect_in "bit 0 of register 301" "4:301.0" "$OUT"

# double words: low word first
run $H write D:D:200 305419896
expect_rc "write a double word" 0
run $H read D:D:200
expect_in "double word read back" "305419896" "$OUT"
expect_in "double word in hex" "0x12345678" "$OUT"
run $H read W:D:200 2
expect_in "low word first" "0x5678" "$(printf '%s' "$OUT" | sed -n 2p)"
expect_in "high word second" "0x1234" "$(printf '%s' "$OUT" | sed -n 3p)"

# ---- trace
run $H --trace read W:D:100
expect_rc "traced read" 0
expect_in "the link's kind traced" "trace    link stream: each receive returns what has arrived" "$ERR"
expect_in "request traced" "trace -> " "$ERR"
expect_in "request decoded" "unit=1 fc=3 read holding registers addr=100 qty=1" "$ERR"
expect_in "answer decoded" "fc=3 read holding registers bytes=2" "$ERR"
expect_not_in "trace stays off stdout" "trace" "$OUT"

# ---- poll: blocks formed with the merge test; values shown as they change
run $H --trace poll W:D:10 W:D:11 W:D:14 X:M:5 W:D:100 --interval 50 --count 2
expect_rc "poll" 0
expect_in "three blocks: D10..D14 merge, D100 is too far, M5 is another letter" "poll of 5 tags in 3 blocks (merge gap 5)" "$ERR"
expect_in "the merged block" "5 words from 4:10: W:D:10 W:D:11 W:D:14" "$ERR"
expect_eq "one request per block and round" 6 "$(printf '%s\n' "$ERR" | grep -c 'trace -> ')"
expect_eq "each tag shown once: no value changed" 5 "$(printf '%s\n' "$OUT" | grep -c -E 'W:D:|X:M:')"
run $H --gap 1 poll W:D:10 W:D:11 W:D:14 --count 1
expect_in "a smaller gap splits the block" "in 2 blocks (merge gap 1)" "$ERR"

$H --format csv poll W:D:150 --interval 100 --count 600 >"$WORK/poll.csv" 2>"$WORK/poll.err" &
POLL=$!
wait_for "$WORK/poll.csv" "W:D:150,0" 20 || fail "the poll did not show the first value"
run $H write W:D:150 77
wait_for "$WORK/poll.csv" "W:D:150,77" 20 || fail "the poll did not show the change"
kill -INT $POLL
wait_bounded $POLL 60
expect_eq "poll shows the value when it changes" "W:D:150,0
W:D:150,77" "$(cut -d, -f2- "$WORK/poll.csv" | sed 1d)"

# ---- map
run $H map
expect_rc "map of a sound map" 0
expect_in "map header" 'PLC type "SimPLC"' "$OUT"
expect_in "map settings" "AddrCalcuMode 0, MaxSpacing 5, MaxReadLen 100 for every station" "$OUT"
expect_in "a bit area inside registers" "X       D     0      9999  4 holding registers" "$OUT"
expect_not_in "no warnings" "warning" "$ERR"
run "$MBHOST" -m "$MAPS/broken" -t SimPLC map
expect_rc "map with warnings" 3
expect_in "the map still loads and is shown" 'PLC type "SimPLC"' "$OUT"
for w in \
    ':4: warning: plc "SimPLC": "MaxReadLen" "200" is above 125' \
    ':8: warning: plc "SimPLC", <wordaddr>, area "D": range 500 1999 overlaps the range 0 999' \
    ':11: warning: plc "SimPLC", <dwordaddr> has 2 child elements but a count of 1' \
    ':12: warning: plc "SimPLC", <dwordaddr>, area "LONGAREANAME": the name is longer than 8' \
    ':15: warning: plc "SimPLC", <bitaddr>: "ResCount" is not the first attribute' \
    ':18: warning: element "ByteAddr" is ignored: the driver knows only "byteaddr"' \
    ':22: warning: plc "SimPLC" appears again (first at line 4)'; do
    expect_in "warning${w%%: warning*}" "$w" "$ERR"
done
run "$MBHOST" -m "$MAPS/broken" -t SimPLC --format json map
expect_eq "map JSON carries the warnings" 7 "$(printf '%s' "$OUT" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["warnings"]))')"

# ---- a transfer the driver would refuse: its reason, exit 3, and no connection opened (the
# port is one on which nothing listens: an open link would fail with exit 4)
CLOSED=$(free_port)
R="$MBHOST -m $MAPS/good -t SimPLC -p $CLOSED --timeout 300"
for c in \
    'write W:IR:0 1|3X is read-only: input registers cannot be written' \
    'write X:I:0 1|1X is read-only: discrete inputs cannot be written' \
    'write X:IR:0.1 1|3X is read-only: input registers cannot be written'; do
    run $R ${c%%|*}
    expect_rc "refused: ${c%%|*}" 3
    expect_in "the reason: ${c%%|*}" "${c#*|}" "$ERR"
    expect_not_in "no link opened: ${c%%|*}" "cannot connect" "$ERR"
done
mkdir -p "$WORK/refuse"
cat >"$WORK/refuse/ModbusRegMap.xml" <<'XML'
<ModbusRegMap>
  <plc plctype="T">
    <wordaddr ResCount="4">
      <res Reg="4X"><Area Range="0 99" BaseAddr="0"/></res>
      <res Reg="Q9"><Area Range="0 99" RelReg="9" BaseAddr="0"/></res>
      <res Reg="WC"><Area Range="0 99" RelReg="0" BaseAddr="0"/></res>
      <res Reg="GAP"><Area Range="100 199" RelReg="4" BaseAddr="0"/></res>
    </wordaddr>
    <bitaddr ResCount="2">
      <res Reg="W6"><Area Range="0 99" RelReg="6" BaseAddr="0"/></res>
      <res Reg="B4"><Area Range="0 99" RelReg="4" BaseAddr="8"/></res>
    </bitaddr>
  </plc>
</ModbusRegMap>
XML
F="$MBHOST -m $WORK/refuse -t T -p $CLOSED --timeout 300"
for c in \
    'read W:4X:0|cannot read W:4X:0: the map gives area "4X" no RelReg' \
    'write W:4X:0 1|cannot write W:4X:0: the map gives area "4X" no RelReg' \
    'read W:Q9:0|the map gives area "Q9" the RelReg "9", a letter the driver does not know' \
    'read X:W6:0.1|the driver reads no single bits (X) from area 6' \
    'write W:WC:5.3 1|the driver would write all 16 coils of word 5 from the one value; write coil 83' \
    'read W:GAP:0|no range of area "GAP" holds the number 0 (the driver takes it through an unfilled range, which has no RelReg); its ranges: 100 to 199'; do
    run $F ${c%%|*}
    expect_rc "refused: ${c%%|*}" 3
    expect_in "the reason: ${c%%|*}" "${c#*|}" "$ERR"
    expect_not_in "no link opened: ${c%%|*}" "cannot connect" "$ERR"
done
run $F explain W:4X:0
expect_in "explain says why nothing is sent" 'nothing is sent: the map gives area "4X" no RelReg' "$OUT"
run $F map
expect_rc "the map check finds what the driver refuses" 3
for w in \
    ':4: warning: plc "T", <wordaddr>, area "4X": <Area> without "RelReg"' \
    ':5: warning: plc "T", <wordaddr>, area "Q9": "RelReg" "9" is not an area letter the driver knows' \
    ':10: warning: plc "T", <bitaddr>, area "W6": no X tag of this range can be read' \
    ':11: warning: plc "T", <bitaddr>, area "B4": "BaseAddr" 8 is not a multiple of 16'; do
    expect_in "map check${w%%: warning*}" "$w" "$ERR"
done

# ---- the real failure of a map, without --type (none found is not the reason)
run "$MBHOST" -m "$WORK/nowhere" read W:D:1
expect_rc "no such directory" 3
expect_in "the path tried" "the directory $WORK/nowhere does not exist (the register map would be $WORK/nowhere/ModbusRegMap.xml)" "$ERR"
mkdir -p "$WORK/empty"
run "$MBHOST" -m "$WORK/empty" read W:D:1
expect_rc "a directory without a map" 3
expect_in "no map in the directory" "no ModbusRegMap.xml in the directory $WORK/empty (tried $WORK/empty/ModbusRegMap.xml)" "$ERR"
run "$MBHOST" -m "$MAPS/good/ModbusRegMap.xml/" read W:D:1
expect_rc "a file given as the directory" 3
expect_in "a file, not a directory" "is a file, not a directory" "$ERR"
run "$MBHOST" -m "$WORK/bad" read W:D:1
expect_rc "an XML error" 3
expect_in "its line and column" "bad/ModbusRegMap.xml:3:1: not well-formed" "$ERR"
mkdir -p "$WORK/cut"
head -c 300 "$MAPS/good/ModbusRegMap.xml" >"$WORK/cut/ModbusRegMap.xml"
run "$MBHOST" -m "$WORK/cut" read W:D:1
expect_rc "a truncated file" 3
expect_in "cut short" "it is cut short" "$ERR"
mkdir -p "$WORK/noplc"
printf '<ModbusRegMap/>\n' >"$WORK/noplc/ModbusRegMap.xml"
run "$MBHOST" -m "$WORK/noplc" read W:D:1
expect_rc "a map without plc" 3
expect_in "none found, and why" 'no PLC type given (--type) and none found in '"$WORK"'/noplc/ModbusRegMap.xml: the file has no "plc" element' "$ERR"
for d in nowhere empty bad cut; do
    run "$MBHOST" -m "$WORK/$d" read W:D:1
    expect_not_in "not blamed on the type: $d" "no PLC type given" "$ERR"
done

# ---- a COUNT past the tag's range or past address 65535; every row its own tag
run $H read W:D:9998 5
expect_rc "COUNT past the range" 3
expect_in "the range named" 'COUNT 5 from W:D:9998 runs past the range 0 to 9999 of area "D": value 3 would be W:D:10000' "$ERR"
run $H write W:D:9999 1 2
expect_rc "values past the range" 3
expect_in "the range named for a write" '2 values from W:D:9999 run past the range 0 to 9999 of area "D": value 2 would be W:D:10000' "$ERR"
run $H read X:STAT:0.0 16
expect_rc "the bits of a one-number area" 0
expect_in "a row of its own tag" "X:STAT:0.1   4:100.1" "$OUT"
expect_in "the last bit" "X:STAT:0.15  4:100.15" "$OUT"
expect_not_in "no row labelled by an offset" "+1" "$OUT"
run $H read X:STAT:0.0 17
expect_rc "bits past a one-number area" 3
expect_in "its range named" 'runs past the range 0 to 0 of area "STAT": value 17 would be X:STAT:1.0' "$ERR"
E="$MBHOST -m $SRC/examples -t Modbus_TCP -p $P"
run $E read D:DW:0.14
expect_rc "a bit index of a double word tag" 0
expect_in "the bit of the tag's own register" "D:DW:0.14  4:1000.14" "$OUT"
run $E read W:4X:65535 2
expect_rc "registers past address 65535" 3
expect_in "address 65535 named" "cannot read W:4X:65535: the transfer runs past Modbus address 65535 (to 65536)" "$ERR"
run $E read W:4X:65534 2
expect_rc "up to address 65535" 0
run $H --as i16 write W:D:300.6 1 0
expect_rc "--as on bit values" 0

# ---- stations on the wire
run $H --trace read W:D:1@0
expect_rc "station 0" 0
expect_in "unit 0 on the wire" "unit=0 fc=3" "$ERR"
run $H --trace -s 255 read W:D:1
expect_in "unit 255 on the wire" "unit=255 fc=3" "$ERR"

# ---- for mbpoll users: --host, and --help examples that work with the sample map
run "$MBHOST" -m "$MAPS/good" -t SimPLC --host "localhost:$P" read W:D:100
expect_rc "--host NAME:PORT" 0
expect_in "read through the host name" "1234" "$OUT"
run "$MBHOST" -m "$MAPS/good" -t SimPLC --host no-such-host.invalid read W:D:100
expect_rc "a host name that does not resolve" 4
expect_in "resolve failure named" 'cannot resolve the host name "no-such-host.invalid"' "$ERR"
run "$MBHOST" --help
EXAMPLES=$(printf '%s\n' "$OUT" | sed -n '/Examples with the sample map/{n;p}')
expect_in "--help shows examples" "W:4X:100" "$EXAMPLES"
# shellcheck disable=SC2086
run "$MBHOST" -m "$SRC/examples" -t Modbus_TCP explain $EXAMPLES
expect_rc "every --help example translates with the sample map" 0

# ---- quiet by default; JSON without a hex field for bits
run $H read W:D:100
expect_not_in "the load message only with --verbose" "LoadRegMapFile Start." "$ERR"
run $H --verbose read W:D:100
expect_in "with --verbose" "driver: LoadRegMapFile Start." "$ERR"
run $H --format json read X:M:20 2
expect_eq "a bit value has no hex field" "value" "$(printf '%s' "$OUT" | python3 -c 'import json,sys; print(",".join(sorted(set(k for r in json.load(sys.stdin) for k in r) - {"tag", "modbus"})))')"
run $H --format json read W:D:100
expect_eq "a word value has one" "hex,value" "$(printf '%s' "$OUT" | python3 -c 'import json,sys; print(",".join(sorted(set(k for r in json.load(sys.stdin) for k in r) - {"tag", "modbus"})))')"

# ---- communication failures: exit 4
stop_sim "$SIM_PID"
run $H --timeout 300 read W:D:100
expect_rc "nothing listens" 4
expect_in "connect failure named by its kind" "cannot connect to 127.0.0.1:$P: connection refused" "$ERR"
expect_in "the driver's own messages pass on stderr" "driver: " "$ERR"

start_sim "$BIN/plcsim" --exception 3:2 --exception 6:4
H="$MBHOST -m $MAPS/good -t SimPLC -p $SIM_PORT --timeout 2000"
run $H read W:D:100
expect_rc "refused read" 4
expect_in "the exception named" "the device answered with exception 2 (illegal data address)" "$ERR"
run $H write W:D:100 1
expect_rc "refused write" 4
expect_in "write exception named" "exception 4 (server device failure)" "$ERR"
run $H write W:D:100 1 2
expect_rc "function 16 is still served" 0
run $H --format json poll W:D:100 --count 1
expect_rc "a poll whose read is refused" 4
expect_eq "a failed poll value carries its reason" "None|the device answered with exception 2 (illegal data address)" "$(printf '%s' "$OUT" | python3 -c 'import json,sys; r=json.loads(sys.stdin.readline()); print(str(r["value"]) + "|" + r["error"])')"
stop_sim "$SIM_PID"

start_sim "$BIN/plcsim" --delay 2000
H="$MBHOST -m $MAPS/good -t SimPLC -p $SIM_PORT --timeout 200"
run $H --attempts 2 read W:D:100
expect_rc "slow device" 4
expect_in "time-out named" "no answer within 200 ms" "$ERR"
run $H --timeout 30000 read W:D:100
expect_rc "a long enough time-out waits for the slow device" 0
stop_sim "$SIM_PID"

# MaskWrite: a bit of a holding register by function 22, which plcsim carries out; without it
# the register is read and written back
mkdir -p "$WORK/mask"
sed 's/plctype="SimPLC"/plctype="SimPLC" MaskWrite="1"/' "$MAPS/good/ModbusRegMap.xml" \
    >"$WORK/mask/ModbusRegMap.xml"
start_sim "$BIN/plcsim"
H="$MBHOST -m $MAPS/good -t SimPLC -p $SIM_PORT"
M="$MBHOST -m $WORK/mask -t SimPLC -p $SIM_PORT"
run $H write W:D:400 0x1200
run $M --trace write W:D:400.3 1
expect_rc "a bit by mask write" 0
expect_in "function 22 on the wire" "fc=22 mask write register addr=400 and=0xFFF7 or=0x0008" "$ERR"
expect_not_in "nothing read first" "fc=3" "$ERR"
run $H --as hex read W:D:400
expect_in "the other bits kept" "0x1208" "$OUT"
run $H --trace write W:D:400.4 1
expect_in "without MaskWrite: read, then written" "fc=3 read holding registers addr=400 qty=1" "$ERR"
expect_in "and function 6" "fc=6 write single register addr=400 value=4632" "$ERR"
run $M map
expect_not_in "the option known to the map check" "MaskWrite" "$OUT$ERR"
stop_sim "$SIM_PID"

finish
