#!/usr/bin/env bash
# Configures and builds one configuration: release (default), asan or tsan.
# The build goes to build/<config>.
set -euo pipefail
cd "$(dirname "$0")/.."
config="${1:-release}"
# Our own builds hold the code to its warnings (VIDUZA_WERROR); a plain CMake
# build only shows them.
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DVIDUZA_SANITIZE=address -DVIDUZA_BUILD_BENCH=OFF) ;;
  tsan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DVIDUZA_SANITIZE=thread -DVIDUZA_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|asan|tsan]" >&2; exit 2 ;;
esac
# ccache, where installed, lets several work trees of the project share
# compiled objects (paths are taken relative to the tree's top).
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD"
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
flags+=(-DVIDUZA_WERROR=ON)
jobs="${VIDUZA_JOBS:-2}"
cmake -S . -B "build/$config" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$config" -j "$jobs"
