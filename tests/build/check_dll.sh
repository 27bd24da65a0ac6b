#!/bin/sh
# The DLL exports exactly the undecorated PLC_Init and imports only Windows system DLLs.
set -eu
objdump=$1
dll=$2
dump=$("$objdump" -p "$dll")

exports=$(printf '%s\n' "$dump" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && /^\t\[/ { print $NF; next }
    on { on = 0 }')
if [ "$exports" != "PLC_Init" ]; then
    echo "FAIL: expected exactly one export PLC_Init, got: $(printf '%s' "$exports" | tr '\n' ' ')"
    exit 1
fi

imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ { print $3 }')
allowed='^(KERNEL32|WS2_32|msvcrt|USER32|ADVAPI32|ntdll|api-ms-win-crt-[a-z0-9-]+)\.dll$'
bad=$(printf '%s\n' "$imports" | grep -v -i -E "$allowed" || true)
if [ -n "$bad" ]; then
    echo "FAIL: imports of non-system DLLs: $bad"
    exit 1
fi
echo "exports: $exports"
echo "imports: $(printf '%s' "$imports" | tr '\n' ' ')"
