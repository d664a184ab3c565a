#!/bin/sh
# Builds tz4-decode and the decode benchmark in BUILD (default build-bench),
# then runs it on logs it generates in /tmp/tz4-bench (about 600 MB at peak,
# removed afterwards; the reports it writes on the way reach a few GB).
#   bench/run.sh [BUILD] [decode_bench options: --small-mb N --large-mb N --keep]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
[ $# -gt 0 ] && shift
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZ4_BUILD_BENCH=ON \
  -DTZ4_BUILD_UI=OFF -DTZ4_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target decode_bench tz4-decode
"$build/bench/decode_bench" "$build/app/tz4-decode" "$@"
