#!/usr/bin/env bash
# The main job on the built-in default: installs what it needs, builds, and
# shows what the tool does today: it lays out the FAT system areas of zones of
# several sizes (checked with fsck.fat), decodes a settings file and speaks
# the operator's messages in the three languages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
cli="$PWD/build/release/src/cli/viduza-cli"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== Zone system areas"
for spec in "20000 5 SMALL" "1000000 2 BOOTHDD" "16777216 5 BIGZONE"; do
  set -- $spec
  "$cli" fat-image --sectors "$1" --boot-mode "$2" --label "$3" "$work/zone.img"
  printf '%10s sectors, boot mode %s: image of %s sectors (FatSystemSectors %s)\n' \
    "$1" "$2" "$(( $(stat -c %s "$work/zone.img") / 512 ))" "$("$cli" fat-sectors "$1")"
  truncate -s $(( $1 * 512 )) "$work/zone.img"
  hidden=$(od -An -tu4 -j454 -N4 "$work/zone.img" | tr -d ' ')
  mdir -i "$work/zone.img@@$(( hidden * 512 ))" :: | sed 's/^/    /'
done

echo "== Settings file"
"$cli" settings new "$work/settings.dll"
"$cli" settings show "$work/settings.dll" | sed -n 1,12p

echo "== Messages"
for lcid in 1033 2052 1028; do
  "$cli" message 0x8016 --locale "$lcid"
done
