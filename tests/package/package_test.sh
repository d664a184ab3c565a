#!/usr/bin/env bash
# Makes the Debian package from the programs this build made, checks what it
# holds and its control fields, then unpacks it into a throwaway root and
# runs the programs from there only: nothing of the build folder is used.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION WITH_WINDOW(ON|OFF)
set -uo pipefail
build=$1 source=$2 version=$3 with_window=$4

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (apt-get install dpkg-dev binutils): skipped"
    exit 77
  fi
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not make the package"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/out/tz4-telemetry_${version}_${arch}.deb
if [[ ! -f $deb ]]; then
  echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$work/out")"
  exit 1
fi

# --- what it holds: exactly these files, owned by root, with Debian's modes ---
expected=(
  usr/lib/systemd/system/tz4-web.service
  usr/bin/tz4-decode
  usr/bin/tz4-web
  usr/share/bash-completion/completions/tz4-decode
  usr/share/doc/tz4-telemetry/changelog.gz
  usr/share/doc/tz4-telemetry/copyright
  usr/share/man/man1/tz4-decode.1.gz
  usr/share/man/man1/tz4-web.1.gz
)
if [[ $with_window == ON ]]; then
  expected+=(
    usr/bin/tz4-telemetry
    usr/share/applications/tz4-telemetry.desktop
    usr/share/doc/tz4-telemetry/LICENSE.liberation-fonts
    usr/share/lintian/overrides/tz4-telemetry
    usr/share/man/man1/tz4-telemetry.1.gz
  )
  for size in 16x16 32x32 48x48 64x64 128x128 256x256; do
    expected+=("usr/share/icons/hicolor/$size/apps/tz4-telemetry.png")
  done
fi
dpkg-deb -c "$deb" >"$work/contents"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | sort >"$work/files"
if ! diff -u "$work/expected" "$work/files" >"$work/diff"; then
  fail "the package's files differ from those expected (- expected, + in the package):"
  tail -n +3 "$work/diff"
fi
while read -r mode owner _ _ _ path _; do
  path=${path#./}
  [[ $owner == root/root ]] || fail "$path is owned by $owner, not root/root"
  case $path in
    */) want=drwxr-xr-x ;;
    usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [[ $mode == "$want" ]] || fail "$path has mode $mode, not $want"
  [[ $path == usr/* || $path == "" ]] || fail "$path lies outside /usr"
done <"$work/contents"

# --- control fields; Depends as dpkg-shlibdeps found it ---
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tz4-telemetry ]] || fail "Package is \"$(field Package)\""
[[ $(field Version) == "$version" ]] || fail "Version is \"$(field Version)\", not $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is \"$(field Architecture)\""
depends=$(field Depends)
needed=(libc6 libstdc++6 libsqlite3-0 libcpp-httplib0.11)
[[ $with_window == ON ]] && needed+=(libqt6core6 libqt6widgets6 libqt6charts6 tzdata)
for package in "${needed[@]}"; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
    fail "Depends lacks $package: $depends"
done
# dpkg-shlibdeps gives each library's package a lowest version.
[[ $depends == *"libc6 (>= "* ]] || fail "Depends has no computed version for libc6: $depends"

# --- unpacked into a throwaway root ---
root=$work/root
dpkg-deb -x "$deb" "$root"
programs=("$root/usr/bin/tz4-decode" "$root/usr/bin/tz4-web")
[[ $with_window == ON ]] && programs+=("$root/usr/bin/tz4-telemetry")
for program in "${programs[@]}"; do
  name=$(basename "$program")
  readelf -S "$program" | grep -qE '\.(symtab|debug_info)' && fail "$name is not stripped"
  readelf -d "$program" | grep -qE '\((RPATH|RUNPATH)\)' && fail "$name has a library search path"
  readelf -S "$program" | grep -qF '.comment' && fail "$name keeps the .comment section"
done
for gz in "$root"/usr/share/man/man1/*.gz "$root/usr/share/doc/tz4-telemetry/changelog.gz"; do
  gzip -t "$gz" || fail "$gz is not a whole gzip file"
  # gzip -n: no name and no time in the header, so that builds are reproducible.
  [[ $(od -An -tu4 -j4 -N4 "$gz" | tr -d ' ') == 0 ]] || fail "$gz carries a time stamp"
done
gzip -dc "$root/usr/share/doc/tz4-telemetry/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)
[[ $changelog_version == "$version" ]] ||
  fail "the newest entry of packaging/changelog is $changelog_version, not $version: add one"

# The programs run from the unpacked root, in a folder of their own, with an
# environment that points nowhere near the build.
run() { env -i PATH=/usr/bin:/bin HOME="$work" QT_QPA_PLATFORM=offscreen "$@"; }
mkdir "$work/pass"
cp "$source/samples/sample-pass.kss" "$work/pass/"
cd "$work/pass" || exit 1
decode_version=$(run "$root/usr/bin/tz4-decode" --version)
[[ $decode_version == *"$version"* ]] || fail "tz4-decode --version says \"$decode_version\""
web_version=$(run "$root/usr/bin/tz4-web" --version)
[[ $web_version == *"$version"* ]] || fail "tz4-web --version says \"$web_version\""
# The service is shipped, not enabled: nothing links it into a target.
grep -q 'etc/systemd' "$work/contents" && fail "the package enables a service"
if run "$root/usr/bin/tz4-decode" --csv pass.csv sample-pass.kss >summary 2>&1; then
  grep -qx 'beacons: 69' summary || fail "the installed tz4-decode decoded: $(cat summary)"
  [[ $(head -c 21 sample-pass.tlm) == "TZ4 Telemetry Decoder" ]] || fail "no report was written"
  [[ $(wc -l <pass.csv) == 70 ]] || fail "the table has $(wc -l <pass.csv) lines, not 70"
else
  fail "the installed tz4-decode failed: $(cat summary)"
fi
if [[ $with_window == ON ]]; then
  # The menu entry starts a program the package installs, with its icon.
  desktop=$root/usr/share/applications/tz4-telemetry.desktop
  exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [[ -x $root/usr/bin/$exec_program ]] || fail "the desktop entry starts \"$exec_program\""
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [[ -f $root/usr/share/icons/hicolor/48x48/apps/$icon.png ]] || fail "no icon \"$icon\""
  window_version=$(run "$root/usr/bin/tz4-telemetry" --version 2>/dev/null)
  [[ $window_version == *"$version"* ]] || fail "tz4-telemetry --version says \"$window_version\""
fi

if ((failures)); then
  echo "$failures package checks failed"
  exit 1
fi
echo "$(basename "$deb"): ${#expected[@]} files, Depends: $depends"
