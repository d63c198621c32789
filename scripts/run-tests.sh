#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds the release, the
# AddressSanitizer + UndefinedBehaviorSanitizer and the ThreadSanitizer
# configurations, and runs the tests of each. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs="${VIDUZA_JOBS:-2}"
run_suite() {
  local config="$1"; shift
  echo "== $config"
  bash scripts/build.sh "$config"
  ctest --test-dir "build/$config" --output-on-failure -j "$jobs" "$@"
}

# Everything, including the checks that run fsck.fat, mtools and QEMU.
run_suite release
# The sanitizer builds run the unit tests (the external programs they start
# are not ours to instrument).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run_suite asan -L unit
run_suite tsan -L unit
echo "All tests passed."
