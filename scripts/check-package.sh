#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree and checks it as
# a user of it would meet it: its name and dependencies, the files it holds,
# viduza-cli from the unpacked package, and an application built against the
# disk API component it installs.
#   scripts/check-package.sh BUILD_DIR [WORK_DIR]
# WORK_DIR (default: a fresh temporary folder, removed afterwards) keeps the
# package, its file list (files.txt) and the unpacked tree.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:?usage: $0 BUILD_DIR [WORK_DIR]}" && pwd)"
if [ -n "${2:-}" ]; then
  work="$2"; mkdir -p "$work"; work="$(cd "$work" && pwd)"
else
  work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
fi
fail() { echo "check-package: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/viduza_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one viduza_*.deb in $work/out"
deb="${debs[0]}"

[ "$(dpkg-deb -f "$deb" Package)" = viduza ] || fail "the package is not named viduza"
depends="$(dpkg-deb -f "$deb" Depends)"
depend_names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')"
for dep in libc6 libstdc++6 libcurl4 libudev1; do
  grep -qxF "$dep" <<<"$depend_names" || fail "Depends lacks $dep: $depends"
done

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | sort >"$work/files.txt"
expected=(
  /usr/bin/viduza-cli
  /usr/lib/libviduza_usbdiskapi.a
  /usr/lib/libviduza_core.a
  /usr/lib/cmake/viduza/viduzaConfig.cmake
  /usr/lib/cmake/viduza/viduzaTargets.cmake
  /usr/include/viduza/usbdiskapi/usb_disk_api.h
  /usr/include/viduza/platform/host.h
  /usr/share/doc/viduza/README.md
)
# The window comes with its desktop entry and icon, in a build that has it
# (VIDUZA_WITH_WINDOW=1 or 0, from CTest; else as the package says).
window=(/usr/bin/viduza /usr/share/applications/viduza.desktop /usr/share/icons/hicolor/scalable/apps/viduza.svg)
with_window="${VIDUZA_WITH_WINDOW:-$(grep -qxF /usr/bin/viduza "$work/files.txt" && echo 1 || echo 0)}"
if [ "$with_window" = 1 ]; then
  expected+=("${window[@]}")
else
  for f in "${window[@]}"; do
    ! grep -qxF "$f" "$work/files.txt" || fail "a build without the window installs $f"
  done
fi
for f in "${expected[@]}"; do
  grep -qxF "$f" "$work/files.txt" || fail "the package lacks $f"
done
# Nothing of the build or the tests leaks in.
if grep -E '/(tests?|bench|CMakeFiles)/|gtest|gmock|benchmark|/sim/' "$work/files.txt"; then
  fail "the package holds build or test files (above)"
fi

# viduza-cli runs from the unpacked package.
root="$work/root"
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/viduza-cli" --help | grep -q "produce" || fail "viduza-cli --help from the package shows no produce"
if command -v desktop-file-validate >/dev/null && [ -f "$root/usr/share/applications/viduza.desktop" ]; then
  desktop-file-validate "$root/usr/share/applications/viduza.desktop" || fail "the desktop entry is not valid"
fi

# An application built against the installed component alone.
cmake -S "$source_dir/tests/package/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
  >"$work/consumer.log" 2>&1 && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "an application does not build against the installed disk API component"; }
[ "$("$work/consumer/consumer")" = F ] || fail "the application built against the package gives a wrong answer"
echo "check-package: $(basename "$deb"): $(wc -l <"$work/files.txt") entries, Depends: $depends"
