#!/bin/sh
# The integrator's package of `make dist`: OUT_DIR/ModbusTcpDriver-VERSION.zip (OUT_DIR is dist
# unless given) with the DLL, mbhost.exe beside it, the sample register map, the integrator's
# guide, the package's README, the changelog and the notices of the runtime libraries that
# the two binaries link statically.
# Usage: dist.sh MINGW_BUILD_DIR VERSION STRIP [OUT_DIR]
set -eu
build=$(cd "$1" && pwd)
version=$2
strip=$3
shown=${4:-dist}
mkdir -p "$shown"
out=$(cd "$shown" && pwd)
cd "$(dirname "$0")/.."

# the changelog's newest entry is the version being packaged
newest=$(sed -n 's/^## \([^ ]*\).*/\1/p' CHANGELOG.md | head -n 1)
if [ "$newest" != "$version" ]; then
    echo "dist: CHANGELOG.md begins with version '$newest', not $version: add its entry" >&2
    exit 1
fi

name=ModbusTcpDriver-$version
stage=$out/$name
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/examples" "$stage/licenses"
# the builds carry debug information; the package does not
"$strip" -o "$stage/ModbusTcpDriver.dll" "$build/ModbusTcpDriver.dll"
"$strip" -o "$stage/mbhost.exe" "$build/mbhost.exe"
cp examples/ModbusRegMap.xml "$stage/examples/"
cp docs/INTEGRATOR.md CHANGELOG.md "$stage/"
sed "s/@VERSION@/$version/g" tools/dist/README.txt >"$stage/README.txt"
cp tools/dist/THIRD-PARTY-NOTICES.txt "$stage/licenses/"
cp /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.0.txt"
(cd "$out" && zip -q -r -X "$name.zip" "$name")
rm -rf "$stage"
echo "$shown/$name.zip:"
unzip -l "$out/$name.zip" | sed -n 's/^ *[0-9]\{1,\}  .*   /  /p'
