#!/usr/bin/env bash
# Builds the TZ-4 beacon decoder on Debian 12, installing the Debian packages
# it needs when they are missing (as root, or through sudo).
#
#   ./build.sh test   check the C++ sources' formatting; build with warnings
#                     as errors, then run every test, and the window tests
#                     once more with DejaVu as the only fonts; then the same
#                     tests built with AddressSanitizer and
#                     UndefinedBehaviorSanitizer, then a short run of each
#                     fuzz target
#   ./build.sh run    build, then start the window (or, without a display,
#                     decode the sample log with tz4-decode)
#   ./build.sh package  a Release build with Debian's compiler flags, made
#                     into build-package/tz4-telemetry_<version>_<arch>.deb
#                     and checked with lintian
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=build
PACKAGES=(cmake g++ ninja-build qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
          libsqlite3-dev libpq-dev zlib1g-dev libtomlplusplus-dev libcli11-dev libxkbcommon-dev
          libgtest-dev fonts-liberation2 fonts-dejavu-core tzdata libcpp-httplib-dev
          pkgconf)
# The fuzz targets need clang and its libFuzzer runtime (the unversioned
# packages follow Debian's default clang); clang-format checks the sources;
# the server archive's tests run against a PostgreSQL server of their own;
# the package's tests make it with dpkg-dev's tools, call the completion
# through bash-completion and render the manual pages with man; the web
# page's tests drive chromium headless from a script run by Node; the
# number-text test makes a decimal-comma locale with localedef, which reads
# its character map from the locales package.
TEST_PACKAGES=(clang libclang-rt-dev clang-format postgresql dpkg-dev bash-completion man-db
               chromium nodejs locales)
# CPack writes the package's files as root's itself, so no fakeroot is needed.
PACKAGING_PACKAGES=(dpkg-dev lintian)
PACKAGE_DIR=build-package
ASAN_DIR=build-asan
FUZZ_DIR=build-fuzz

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "Missing packages: ${missing[*]}. Install them as root and run this again." >&2
      exit 1
    fi
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}

banner() {
  printf '\n==== %s ====\n\n' "$*"
}

# Each stage's time, printed at its end, and the whole run's at the end.
RUN_START=$SECONDS
STAGE_START=$SECONDS
STAGE_TIMES=()
minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
stage_start() { STAGE_START=$SECONDS; }
stage_end() {
  local took=$((SECONDS - STAGE_START))
  STAGE_TIMES+=("$(printf '%-44s %s' "$1" "$(minutes "$took")")")
  printf '\n%s took %s (load average %s)\n' "$1" "$(minutes "$took")" \
    "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
}

# Runs ctest with the given arguments and adds its test count to TESTS_RUN,
# and the tests skipped among them (a test that says it cannot run on this
# machine, and why) to TESTS_SKIPPED. A failing test stops the script with
# ctest's own status.
TESTS_RUN=0
TESTS_SKIPPED=0
run_ctest() {
  local output
  output=$(mktemp)
  ctest "$@" 2>&1 | tee "$output"
  local count
  count=$(sed -n -E 's/.*tests passed, 0 tests failed out of ([0-9]+).*/\1/p' "$output" | tail -n 1)
  local skipped
  skipped=$(grep -c -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$output" || true)
  rm -f "$output"
  TESTS_RUN=$((TESTS_RUN + ${count:-0}))
  TESTS_SKIPPED=$((TESTS_SKIPPED + skipped))
}

# A font configuration that knows only the DejaVu faces, as on a fresh
# Debian desktop: the window must look the same there, so a machine with
# more fonts can no longer hide a field too narrow for its text. Its cache
# stays in the build folder.
write_dejavu_only_fonts_conf() {
  local dir="$PWD/$BUILD_DIR/dejavu-only-fonts"
  mkdir -p "$dir/cache"
  cat >"$dir/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$dir/cache</cachedir>
</fontconfig>
EOF
  echo "$dir/fonts.conf"
}

# Fails on any tracked C++ source that clang-format would change.
check_format() {
  if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "Not a git checkout: the formatting check is skipped."
    return 0
  fi
  if ! git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run -Werror; then
    echo "clang-format would change the files above: run clang-format -i on them." >&2
    exit 1
  fi
  echo "Every C++ source is formatted."
}

# Throwaway PostgreSQL servers for the server archive's tests, in the build
# folder, stopped when this script ends however it ends. Each test makes a
# database of its own, so that stages and parallel tests never meet. The
# stall tests, which stop their server's processes, have a second server,
# so that the other tests run on meanwhile.
start_test_servers() {
  local dir="$PWD/$BUILD_DIR/test-postgres"
  local stalls_dir="$PWD/$BUILD_DIR/test-postgres-stalls"
  trap 'stop_background_build; tests/pg_server.sh stop "'"$dir"'"; tests/pg_server.sh stop "'"$stalls_dir"'"' EXIT
  TZ4_TEST_POSTGRES=$(tests/pg_server.sh start "$dir")
  TZ4_TEST_POSTGRES_STALLS=$(tests/pg_server.sh start "$stalls_dir")
  export TZ4_TEST_POSTGRES TZ4_TEST_POSTGRES_STALLS
  echo "Test PostgreSQL servers: $TZ4_TEST_POSTGRES; for the stall tests $TZ4_TEST_POSTGRES_STALLS"
}

# The sanitizers' build: Debug, no optimisation that could hide undefined
# behaviour, and the quickest to compile; in batches, as the first stage's.
build_sanitized() {
  cmake -S . -B "$ASAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
    -DCMAKE_UNITY_BUILD=ON -DTZ4_SANITIZE=ON -DTZ4_BUILD_TESTS=ON -DTZ4_WERROR=ON >/dev/null
  cmake --build "$ASAN_DIR" --parallel "$(nproc)"
}

# The fuzz targets: clang, with both sanitizers, in their own folder.
build_fuzz_targets() {
  CC=clang CXX=clang++ cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTZ4_FUZZ=ON -DTZ4_SANITIZE=ON -DTZ4_BUILD_UI=OFF -DTZ4_BUILD_TESTS=OFF \
    -DTZ4_WERROR=ON >/dev/null
  cmake --build "$FUZZ_DIR" --parallel "$(nproc)" --target tz4_fuzz_decode_log tz4_fuzz_report_csv
}

# The next stage's build, started while a stage's tests run: it takes the
# processors' idle time at the lowest priority, its output kept in
# FOLDER/build.log. It runs in a session of its own, so that all of it can
# be stopped when the script ends first. Where the kernel schedules each
# session as a group (autogroup), a process's nice value weighs only within
# its session: the new session's group is given the lowest priority too.
# One at a time.
BACKGROUND_BUILD=
BACKGROUND_LOG=
start_background_build() {  # FOLDER FUNCTION
  mkdir -p "$1"
  BACKGROUND_LOG="$PWD/$1/build.log"
  export -f "$2"
  export ASAN_DIR FUZZ_DIR
  setsid nice -n 19 bash -c "{ echo 19 >/proc/\$\$/autogroup; } 2>/dev/null || true
    set -euo pipefail; $2" >"$BACKGROUND_LOG" 2>&1 &
  BACKGROUND_BUILD=$!
}
# Waits for it; shows its output and fails the run when it failed.
finish_background_build() {
  local build=$BACKGROUND_BUILD
  BACKGROUND_BUILD=
  if ! wait "$build"; then
    cat "$BACKGROUND_LOG"
    echo "The build above failed." >&2
    exit 1
  fi
  tail -n 1 "$BACKGROUND_LOG"
}
stop_background_build() {
  [ -n "$BACKGROUND_BUILD" ] || return 0
  kill -TERM -- "-$BACKGROUND_BUILD" 2>/dev/null || true
}

run_tests() {
  install_missing "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
  start_test_servers

  banner "Before building: the formatting of the C++ sources"
  stage_start
  check_format
  stage_end "Formatting"

  banner "1/3 Build and test ($BUILD_DIR)"
  stage_start
  # The tests' builds carry line tables only (-g1): enough for a backtrace
  # or a sanitizer's report to name file and line, and a quarter less to
  # compile and much less to link than the full debug information of every
  # Qt and GoogleTest template. Every target is compiled in batches of files
  # (CMAKE_UNITY_BUILD): Qt's and the standard library's inline code is
  # made once a batch, not once a file, which takes a third off each
  # build. `./build.sh package` compiles each file alone, and finds a file
  # that leans on another's includes.
  build -DTZ4_BUILD_TESTS=ON -DTZ4_WERROR=ON -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  # Most of these tests wait (for a server, a browser, a program's line,
  # a TNC): twice as many at once as there are processors keeps them busy.
  # The sanitizers' tests below compute, and run one a processor. Each
  # stage's tests run beside the next stage's build (see
  # start_background_build).
  start_background_build "$ASAN_DIR" build_sanitized
  run_ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$((2 * $(nproc)))"
  echo
  echo "The window tests once more, with DejaVu as the only fonts:"
  local fonts_conf
  fonts_conf=$(write_dejavu_only_fonts_conf)
  FONTCONFIG_FILE="$fonts_conf" \
    run_ctest --test-dir "$BUILD_DIR" -L ui --output-on-failure --parallel "$(nproc)"
  stage_end "1/3 Build and test"

  banner "2/3 The same tests with AddressSanitizer and UndefinedBehaviorSanitizer ($ASAN_DIR)"
  stage_start
  finish_background_build
  start_background_build "$FUZZ_DIR" build_fuzz_targets
  # LeakSanitizer stays on for every test, the window's included: Qt's
  # offscreen platform leaves no leak for it to report.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest --test-dir "$ASAN_DIR" --output-on-failure --parallel "$(nproc)"
  stage_end "2/3 Sanitizers"

  banner "3/3 Fuzz targets, about 60 s each over their seed corpus ($FUZZ_DIR)"
  stage_start
  finish_background_build
  # Each run is a CTest test that fails on a finding; the input that found
  # it is kept in $FUZZ_DIR/fuzz/findings/.
  run_ctest --test-dir "$FUZZ_DIR/fuzz" --output-on-failure --parallel "$(nproc)"
  stage_end "3/3 Fuzz targets"

  banner "All three stages passed"
  echo "Summary: $((TESTS_RUN - TESTS_SKIPPED)) passed, $TESTS_SKIPPED skipped, 0 failed"
  printf '%s\n' "${STAGE_TIMES[@]}"
  printf '%-44s %s (load average now %s, on %s cores)\n' "Total" "$(minutes $((SECONDS - RUN_START)))" \
    "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)" "$(nproc)"
}

# Whether a display can be reached: a Wayland socket, or an X display (a
# local one only when its socket is there).
display_reachable() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket="$WAYLAND_DISPLAY"
    [ "${socket#/}" = "$socket" ] && socket="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$socket"
    [ -S "$socket" ] && return 0
  fi
  [ -n "${DISPLAY:-}" ] || return 1
  case "$DISPLAY" in
    :*)
      local number="${DISPLAY#:}"
      [ -S "/tmp/.X11-unix/X${number%%.*}" ]
      ;;
    *) return 0 ;;  # a remote display: let the program try it
  esac
}

run_program() {
  install_missing "${PACKAGES[@]}"
  build -DTZ4_BUILD_TESTS=OFF
  if display_reachable; then
    exec "$BUILD_DIR/ui/tz4-telemetry"
  fi
  local sample_dir="$PWD/$BUILD_DIR/sample"
  mkdir -p "$sample_dir"
  cp samples/sample-pass.kss "$sample_dir/"
  echo "No display found: decoding the sample log with tz4-decode instead."
  "$BUILD_DIR/app/tz4-decode" "$sample_dir/sample-pass.kss"
}

# The Debian package, built as Debian builds its own: Release, with
# dpkg-buildflags' hardening flags, binaries stripped as they are packed;
# lintian must find no error in it.
make_package() {
  install_missing "${PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"
  banner "Release build with Debian's flags ($PACKAGE_DIR)"
  local cxxflags ldflags
  cxxflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
  cxxflags+=" $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)"
  ldflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
  cmake -S . -B "$PACKAGE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZ4_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$PACKAGE_DIR" --parallel "$(nproc)"
  banner "The package"
  rm -f "$PACKAGE_DIR"/tz4-telemetry_*.deb
  (cd "$PACKAGE_DIR" && cpack -G DEB)
  local deb
  deb=$(ls "$PACKAGE_DIR"/tz4-telemetry_*.deb)
  banner "lintian $deb"
  # Errors fail the build; warnings and notes are shown.
  lintian --fail-on error --display-info "$deb"
  echo
  echo "Made $deb. Install it with: sudo apt install ./$deb"
}

case "${1:-run}" in
  test) run_tests ;;
  run) run_program ;;
  package) make_package ;;
  *)
    echo "usage: $0 [run|test|package]" >&2
    exit 2
    ;;
esac
