#!/usr/bin/env bash
# The main job on the built-in default: installs what it needs, builds, and
# shows what the tool does today on its built-in defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
cli=build/release/src/cli/viduza-cli
"$cli" help
