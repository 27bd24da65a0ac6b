#!/bin/sh
# Builds the tester beside the driver's two Linux builds: attack (plain) and attack-asan.
set -e
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${OUT:-$ROOT/build/attack}
mkdir -p "$OUT"
FLAGS="-m32 -std=c++17 -O2 -g -Wall -Wextra -Werror -I$ROOT"
g++ $FLAGS -o "$OUT/attack" "$ROOT/tests/attack/attack.cpp" -ldl
g++ $FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -o "$OUT/attack-asan" \
    "$ROOT/tests/attack/attack.cpp" -ldl
g++ $FLAGS -o "$OUT/repro" "$ROOT/tests/attack/repro.cpp" -ldl
