#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with Ninja; every target,
# or only $BUILD_TARGET when it is set.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${BUILD_DIR:-build}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
