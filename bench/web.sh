#!/bin/sh
# Builds tz4-web, tz4-decode and the archive benchmark in BUILD (default
# build-bench), builds a big archive once with archive_bench (kept in DIR,
# default /work/bench-data/tz4-archive-10m; BEACONS beacons, ten million
# unless given), then measures tz4-web on it with bench/web_bench.mjs.
#   bench/web.sh [BUILD] [DIR] [BEACONS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
dir=${2:-/work/bench-data/tz4-archive-10m}
beacons=${3:-10000000}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZ4_BUILD_BENCH=ON \
  -DTZ4_BUILD_UI=OFF -DTZ4_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target archive_bench tz4-decode tz4-web make_pass_logs
# Builds the archive when it is not there yet, and prints the trends' figures.
"$build/bench/archive_bench" --trends-only --scale-beacons "$beacons" --scale-dir "$dir"
node "$root/bench/web_bench.mjs" "$build/app/tz4-web" "$build/app/tz4-decode" \
  "$build/tools/make_pass_logs" "$dir/archive.db"
