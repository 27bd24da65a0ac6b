#!/bin/sh
# The integrator's package of `make dist`: dist/ModbusTcpDriver-VERSION.zip with the DLL,
# mbhost.exe beside it, the sample register map and the integrator's guide.
# Usage: dist.sh MINGW_BUILD_DIR VERSION STRIP
set -eu
build=$1
version=$2
strip=$3
name=ModbusTcpDriver-$version
stage=dist/$name
rm -rf "$stage" "dist/$name.zip"
mkdir -p "$stage/examples"
# the builds carry debug information; the package does not
"$strip" -o "$stage/ModbusTcpDriver.dll" "$build/ModbusTcpDriver.dll"
"$strip" -o "$stage/mbhost.exe" "$build/mbhost.exe"
cp examples/ModbusRegMap.xml "$stage/examples/"
cp docs/INTEGRATOR.md "$stage/INTEGRATOR.md"
(cd dist && zip -q -r -X "$name.zip" "$name")
rm -rf "$stage"
echo "dist/$name.zip:"
unzip -l "dist/$name.zip" | sed -n 's/^ *[0-9]\{1,\}  .*   /  /p'
