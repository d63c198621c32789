#!/usr/bin/env bash
# A station at full scale (bench/bench_station.cpp): 18 disks of the 8 GB
# model at scan level 1, first with no folder, then with the same 1 GiB
# folder of random data for zone 0 (128 files of 8 MiB: the production
# engine holds each whole source file in memory while it writes it, so the
# files' size adds 18 times to the peak), instant timing, then realistic
# timing on 2 host controllers. Each case runs in a process of its own, so
# that peak_rss_gib is that case's. Needs the release build; about ten
# minutes and 1 GiB in the temporary folder. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/release/bench/bench_station
[ -x "$bench" ] || { echo "build first: VIDUZA_JOBS=1 bash scripts/build.sh release" >&2; exit 1; }
folder="$(mktemp -d "${TMPDIR:-/tmp}/viduza-station-folder.XXXXXX")"
trap 'rm -rf "$folder"' EXIT
mkdir -p "$folder/docs" "$folder/media"
for i in $(seq -w 0 127); do
  sub=docs; [ "$i" -ge 064 ] && sub=media
  head -c $((8 * 1024 * 1024)) /dev/urandom > "$folder/$sub/part$i.bin"
done
run() {  # name, filter, folder
  echo "== $1"
  VIDUZA_BENCH_FOLDER="$3" "$bench" --benchmark_filter="$2" 2>&1 | grep -E "BM_|error" || true
}
run "no folder, instant" 'BM_Station18/realistic:0' ""
run "1 GiB folder, instant" 'BM_Station18/realistic:0' "$folder"
run "1 GiB folder, realistic, 2 host controllers" 'BM_Station18/realistic:1' "$folder"
