#!/usr/bin/env bash
# Screenshots of the window for the README: the progress panel in the middle
# of producing 18 simulated disks and the settings panel, in English and in
# simplified Chinese, taken on a virtual X display (Xvfb) into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
tool=build/release/tests/window/window_screenshots
lang=build/release/src/app/window/Lang
for shot in "en 1033" "zh 2052"; do
  set -- $shot
  xvfb-run -a -s "-screen 0 1024x768x24" "$tool" docs "$1" "$2" "$lang" </dev/null
done
