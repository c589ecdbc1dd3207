#!/usr/bin/env bash
# Installs what the program needs, builds it and runs it (arguments go to the program).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
exec ./build/vantiro "$@"
