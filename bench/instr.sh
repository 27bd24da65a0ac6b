#!/bin/sh
# Instructions per call of the driver's own work, and of the in-memory devices' own work, for
# every case of mb_instr, counted by callgrind (make bench-instr).
#
#   instr.sh MB_INSTR [BASE_MB_INSTR]   the table; with a second program (built from an earlier
#                                       revision), its driver figures beside and the ratios
#   instr.sh --smoke MB_INSTR           every case a few calls, without callgrind (ctest)
#   instr.sh --growth MB_INSTR          instructions of one map load (PLC_Init and MB_Release)
#                                       for each generated shape from 256 KiB to 16 MiB, and
#                                       each size's count over the one before (make bench-growth)
#
# The driver's figure counts what runs inside MB_DataIO, MB_ParseAddr or MB_CanMerge, the C
# library calls they make included, but not the link's entry points (the device's send, receive,
# prepare and busy: functions named *DeviceSend*, *DeviceRecv*, *DeviceSignal*), which callgrind
# leaves out by name. A device's figure counts only those entry points. Each figure is the
# difference of two runs of N1 and N2 calls divided by N2 - N1, so that the one-time work (the
# first binding of a library call) cancels out. Counts repeat from run to run to within a few
# instructions (the C library's copies take their paths by the buffers' addresses).
set -eu

N1=${INSTR_N1:-200}
N2=${INSTR_N2:-1200}
DEVICE_FNS="--toggle-collect=*DeviceSend* --toggle-collect=*DeviceRecv* --toggle-collect=*DeviceSignal*"

if [ "${1:-}" = "--smoke" ]; then
    prog=$2
    for c in $("$prog" list | cut -f1); do
        "$prog" "$c" 3 mem
        "$prog" "$c" 3 null
    done
    "$prog" map_load Realistic 256 2
    echo "every case ran"
    exit 0
fi

prog=$1
base=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# count PROG CASE CALLS DEVICE TOGGLES...: the instructions collected (callgrind's summary)
count() {
    p=$1 c=$2 n=$3 d=$4
    shift 4
    out=$tmp/cg.out
    # shellcheck disable=SC2068
    valgrind --tool=callgrind --callgrind-out-file="$out" $@ "$p" "$c" "$n" "$d" \
        >/dev/null 2>"$tmp/cg.err" || { cat "$tmp/cg.err" >&2; exit 1; }
    sed -n 's/^summary: *//p' "$out"
}

# per_call PROG CASE DEVICE TOGGLES...: instructions per call, to one decimal
per_call() {
    p=$1 c=$2 d=$3
    shift 3
    a=$(count "$p" "$c" "$N1" "$d" "$@")
    b=$(count "$p" "$c" "$N2" "$d" "$@")
    awk -v a="$a" -v b="$b" -v n1="$N1" -v n2="$N2" 'BEGIN { printf "%.1f", (b - a) / (n2 - n1) }'
}

# load_count PROG SHAPE KIB LOADS: the instructions inside PLC_Init and MB_Release
load_count() {
    out=$tmp/cg.out
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='PLC_Init*' \
        --toggle-collect='MB_Release*' "$1" map_load "$2" "$3" "$4" \
        >/dev/null 2>"$tmp/cg.err" || { cat "$tmp/cg.err" >&2; exit 1; }
    sed -n 's/^summary: *//p' "$out"
}

if [ "${1:-}" = "--growth" ]; then
    prog=$2
    printf '%-10s %8s %16s %8s\n' shape KiB instructions "× before"
    for shape in Realistic Flat Wide Deep; do
        before=
        for kib in 256 512 1024 2048 4096 8192 16384; do
            # one load: the difference of runs of 1 and 2 loads, so that the first binding of
            # the library calls cancels out
            a=$(load_count "$prog" "$shape" "$kib" 1)
            b=$(load_count "$prog" "$shape" "$kib" 2)
            n=$((b - a))
            if [ -n "$before" ]; then
                g=$(awk -v n="$n" -v p="$before" 'BEGIN { printf "%.3f", n / p }')
            else
                g=-
            fi
            printf '%-10s %8s %16s %8s\n' "$shape" "$kib" "$n" "$g"
            before=$n
        done
    done
    exit 0
fi

entry_of() {
    case $1 in
        parse_addr) echo 'MB_ParseAddr*' ;;
        can_merge) echo 'MB_CanMerge*' ;;
        *) echo 'MB_DataIO*' ;;
    esac
}

if [ -n "$base" ]; then
    printf '%-18s %12s %12s %8s %12s %12s\n' case "driver" "before" "ratio" "mem device" \
        "null device"
else
    printf '%-18s %12s %12s %12s\n' case "driver" "mem device" "null device"
fi
"$prog" list | while IFS="$(printf '\t')" read -r c what; do
    entry=$(entry_of "$c")
    drv=$(per_call "$prog" "$c" mem "--toggle-collect=$entry" $DEVICE_FNS)
    # the same driver work whichever device answers: a check that no device work leaks in
    drv_null=$(per_call "$prog" "$c" null "--toggle-collect=$entry" $DEVICE_FNS)
    if [ "$drv" != "$drv_null" ]; then
        echo "$c: the driver's count differs with the null device ($drv, $drv_null)" >&2
        exit 1
    fi
    case $c in
        parse_addr | can_merge) mem=- null=- ;;
        *)
            mem=$(per_call "$prog" "$c" mem $DEVICE_FNS)
            null=$(per_call "$prog" "$c" null $DEVICE_FNS)
            ;;
    esac
    if [ -n "$base" ]; then
        old=$(per_call "$base" "$c" mem "--toggle-collect=$entry" $DEVICE_FNS)
        ratio=$(awk -v a="$drv" -v b="$old" 'BEGIN { printf "%.3f", a / b }')
        printf '%-18s %12s %12s %8s %12s %12s   %s\n' "$c" "$drv" "$old" "$ratio" "$mem" \
            "$null" "$what"
    else
        printf '%-18s %12s %12s %12s   %s\n' "$c" "$drv" "$mem" "$null" "$what"
    fi
done
