#!/usr/bin/env bash
# The main job on the built-in default: installs what it needs, builds, and
# produces 18 simulated disks of assorted models in parallel, as an operator
# does with 18 disks plugged in and Start All pressed. Each disk is
# recognised and its flash identified as it arrives; every port then shows
# its progress live (drive letter, bar, status text) until the disk is
# finished; each port's final text and a summary close the run. The disks
# run with realistic timing, sped up (25x) so that the whole batch takes
# well under a minute. Every job leaves a record in the production log
# (build/demo-logs), whose yield closes the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
cli="$PWD/build/release/src/cli/viduza-cli"

status=0
"$cli" produce --simulate 18 --timing realistic --log-dir build/demo-logs || status=$?
echo
"$cli" log summary build/demo-logs
exit "$status"
