#!/bin/sh
# The integrator's package: tools/dist.sh builds the zip into a directory of its own; the zip
# holds exactly the package's files, its binaries carry no debug information, its README and
# changelog name the version, the notices name for each binary the runtime libraries that its
# unstripped build really links, and the packaged mbhost.exe runs the README's check under
# Wine from the unpacked folder: the map loads, and a read against plcsim succeeds.
# A package of a version that the changelog does not begin with is refused.
# Usage: check_dist.sh SOURCE_DIR BUILD_DIR VERSION STRIP NM OBJDUMP PLCSIM EMULATOR
set -eu
src=$(cd "$1" && pwd) build=$(cd "$2" && pwd) version=$3 strip=$4 nm=$5 objdump=$6 emulator=$8
# absolute, as the checks run in other directories
case $7 in
    /*) plcsim=$7 ;;
    *) plcsim=$PWD/$7 ;;
esac
name=ModbusTcpDriver-$version

work=$(mktemp -d "${TMPDIR:-/tmp}/mbtcp-dist.XXXXXX")
sim=""
trap '[ -z "$sim" ] || kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
fails=0
fail() {
    echo "FAIL: $1"
    fails=$((fails + 1))
}

sh "$src/tools/dist.sh" "$build" "$version" "$strip" "$work/out" >"$work/dist.log" 2>&1 ||
    { cat "$work/dist.log"; echo "FAIL: dist.sh"; exit 1; }
zip=$work/out/$name.zip

# ---- the listing: exactly these files, nothing left over from the staging
unzip -Z1 "$zip" | grep -v '/$' | sort >"$work/listing"
sort >"$work/expected" <<EOF
$name/CHANGELOG.md
$name/INTEGRATOR.md
$name/ModbusTcpDriver.dll
$name/README.txt
$name/examples/ModbusRegMap.xml
$name/licenses/GPL-3.0.txt
$name/licenses/THIRD-PARTY-NOTICES.txt
$name/mbhost.exe
EOF
if diff -u "$work/expected" "$work/listing"; then
    echo "ok: the zip holds the package's files"
else
    fail "the zip's listing differs"
fi

(cd "$work" && unzip -q "$zip")
pkg=$work/$name

# ---- the texts
before=$fails
grep -q "^Version $version:" "$pkg/README.txt" && ! grep -q '@VERSION@' "$pkg/README.txt" ||
    fail "README.txt does not name version $version"
for f in INTEGRATOR.md THIRD-PARTY-NOTICES.txt "mbhost -m examples -t Modbus_TCP map"; do
    grep -qF "$f" "$pkg/README.txt" || fail "README.txt does not mention $f"
done
[ "$(grep -m 1 '^## ' "$pkg/CHANGELOG.md")" = "## $version" ] ||
    fail "CHANGELOG.md does not begin with version $version"
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$pkg/licenses/THIRD-PARTY-NOTICES.txt" ||
    fail "the notices lack the GCC Runtime Library Exception"
grep -q 'GNU GENERAL PUBLIC LICENSE' "$pkg/licenses/GPL-3.0.txt" &&
    grep -q 'Version 3, 29 June 2007' "$pkg/licenses/GPL-3.0.txt" || fail "GPL-3.0.txt is not the GPL 3"
[ "$fails" = "$before" ] && echo "ok: README, changelog and licence texts"

# ---- stripped binaries
before=$fails
for f in ModbusTcpDriver.dll mbhost.exe; do
    if "$objdump" -h "$pkg/$f" | grep -q '\.debug_'; then
        fail "$f carries debug sections"
    fi
    [ -s "$pkg/$f" ] || fail "$f is empty"
done
[ "$fails" = "$before" ] && echo "ok: binaries without debug information"

# ---- the notices' table against what the unstripped binaries link: each component is known by
# a symbol it alone brings
linked() { # the components found in a binary, in the notices' order
    syms=$("$nm" "$1")
    set --
    printf '%s\n' "$syms" | grep -q ' __pei386_runtime_relocator$' && set -- "$@" "MinGW-w64 runtime,"
    printf '%s\n' "$syms" | grep -q ' ___chkstk_ms$' && set -- "$@" "libgcc,"
    # the library's own code, not templates of its headers instantiated in the project's code
    printf '%s\n' "$syms" | grep -qE ' [TDRB] (__ZNSt|__ZSt|___cxa_)' && set -- "$@" "libstdc++,"
    printf '%s\n' "$syms" | grep -qE ' _+pthread_' && set -- "$@" "winpthreads,"
    echo "$@" | sed 's/,$//'
}
for f in ModbusTcpDriver.dll mbhost.exe; do
    claimed=$(sed -n "s/^  $f  *//p" "$pkg/licenses/THIRD-PARTY-NOTICES.txt")
    actual=$(linked "$build/$f")
    if [ "$claimed" = "$actual" ]; then
        echo "ok: $f links $actual"
    else
        fail "the notices say $f holds [$claimed], its build links [$actual]"
    fi
done

# ---- the README's check with the packaged mbhost.exe, from the unpacked folder
cd "$pkg"
if "$emulator" ./mbhost.exe -m examples -t Modbus_TCP map >"$work/map.out" 2>&1 &&
    grep -q 'PLC type "Modbus_TCP"' "$work/map.out"; then
    echo "ok: the packaged mbhost.exe loads the sample map"
else
    cat "$work/map.out"
    fail "mbhost -m examples -t Modbus_TCP map"
fi
if [ -x "$plcsim" ]; then
    "$plcsim" --port 0 >"$work/sim.out" 2>&1 &
    sim=$!
    port=""
    # Its port within ten seconds at least (200 pauses); the read with a time-out as long: the
    # default second is no bound for a program under Wine on a busy machine.
    for _ in $(seq 200); do
        port=$(sed -n 's/^plcsim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")
        [ -n "$port" ] && break
        sleep 0.05
    done
    if [ -n "$port" ] &&
        "$emulator" ./mbhost.exe -m examples -t Modbus_TCP --ip 127.0.0.1 -p "$port" \
            --timeout 10000 --format csv read W:4X:0 10 >"$work/read.out" 2>&1 &&
        [ "$(grep -c '^W:4X:[0-9]' "$work/read.out")" = 10 ]; then
        echo "ok: the packaged mbhost.exe reads ten holding registers from plcsim"
    else
        cat "$work/sim.out" "$work/read.out"
        fail "mbhost read W:4X:0 10 against plcsim"
    fi
else
    fail "no plcsim at $plcsim: build the Linux configuration first (make build-linux)"
fi
cd "$work"

# ---- a version whose entry the changelog lacks is not packaged
if sh "$src/tools/dist.sh" "$build" 0.0.0-unlisted "$strip" "$work/out" >"$work/refused.log" 2>&1; then
    fail "dist.sh packaged version 0.0.0-unlisted"
elif [ -e "$work/out/ModbusTcpDriver-0.0.0-unlisted.zip" ]; then
    fail "dist.sh refused version 0.0.0-unlisted but left a zip"
else
    grep -q "CHANGELOG.md begins with version '$version', not 0.0.0-unlisted" "$work/refused.log" ||
        fail "the refusal does not say why: $(cat "$work/refused.log")"
    echo "ok: a version without a changelog entry is refused"
fi

if [ "$fails" -ne 0 ]; then
    echo "$fails check(s) failed"
    exit 1
fi
echo "all checks passed"
