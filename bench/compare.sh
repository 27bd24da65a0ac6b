#!/bin/sh
# Time of the same benchmarks in two builds of mb_bench, run in turns so that a change of the
# machine's load falls on both: ROUNDS rounds, each one repetition of every benchmark of the
# filter in the base program and then in the new one; the medians over the rounds and the
# ratios new / base (make bench-compare).
#
#   compare.sh BASE_MB_BENCH NEW_MB_BENCH [FILTER] [ROUNDS]
set -eu
base=$1
new=$2
filter=${3:-'BM_DataIO|BM_Device|BM_ParseAddr|BM_CanMerge'}
rounds=${4:-7}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

r=1
while [ "$r" -le "$rounds" ]; do
    for which in base new; do
        eval prog=\$$which
        "$prog" --benchmark_filter="$filter" --benchmark_repetitions=1 \
            --benchmark_out="$tmp/$which.$r.json" --benchmark_out_format=json >/dev/null
    done
    r=$((r + 1))
done

python3 - "$tmp" "$rounds" <<'PY'
import json, statistics, sys, os
tmp, rounds = sys.argv[1], int(sys.argv[2])
times = {"base": {}, "new": {}}
order = []
for which in times:
    for r in range(1, rounds + 1):
        with open(os.path.join(tmp, f"{which}.{r}.json")) as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("error_occurred"):
                    continue
                name = b["name"]
                scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
                times[which].setdefault(name, []).append(b["real_time"] * scale)
                if name not in order:
                    order.append(name)
print(f"{'benchmark':52} {'base ns':>11} {'new ns':>11} {'new/base':>9}   (medians of {rounds} rounds)")
for name in order:
    a = times["base"].get(name)
    b = times["new"].get(name)
    if not a or not b:
        continue
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"{name:52} {ma:11.1f} {mb:11.1f} {mb / ma:9.3f}")
PY
