#!/bin/sh
# Builds tz4-web, tz4-decode and the archive benchmark in BUILD (default
# build-bench), builds a big archive once with archive_bench (kept in DIR,
# default /work/bench-data/tz4-archive-10m; BEACONS beacons, ten million
# unless given), then measures tz4-web on it with bench/web_bench.mjs.
# Run again, it reuses the build and the archive: only the measuring is
# done anew. Arguments after the third go to web_bench.mjs
# (--followers 0 leaves the live stream out).
#   bench/web.sh [BUILD] [DIR] [BEACONS] [web_bench.mjs options]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
dir=${2:-/work/bench-data/tz4-archive-10m}
beacons=${3:-10000000}
[ $# -gt 3 ] && shift 3 || set --
launcher=
command -v ccache >/dev/null && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZ4_BUILD_BENCH=ON \
  -DTZ4_BUILD_UI=OFF -DTZ4_BUILD_TESTS=OFF $launcher >/dev/null
cmake --build "$build" -j2 --target archive_bench tz4-decode tz4-web make_pass_logs
if [ -e "$dir/built" ]; then
  echo "reusing the archive in $dir"
else
  # Builds the archive, and prints the trends' figures.
  "$build/bench/archive_bench" --trends-only --scale-beacons "$beacons" --scale-dir "$dir"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
node "$root/bench/web_bench.mjs" "$build/app/tz4-web" "$build/app/tz4-decode" \
  "$build/tools/make_pass_logs" "$dir/archive.db" "$@"
