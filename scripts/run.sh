#!/usr/bin/env bash
# Installs what the program needs, builds it and runs it (arguments go to the program).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# The plain setup installs no test libraries: build the program alone.
./scripts/build.sh -DVANTIRO_TESTS=OFF
exec ./build/vantiro "$@"
