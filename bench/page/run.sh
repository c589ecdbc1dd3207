#!/usr/bin/env bash
# Page benchmark: VANTIRO_BIN=build/vantiro bench/page/run.sh
# Runs the program and chromium in a namespace of their own (tests/page/run.sh);
# needs the npm packages of tests/page (scripts/setup.sh with SETUP_TESTS=1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VANTIRO_BIN=${VANTIRO_BIN:-$here/../../build/vantiro}
exec "$here/../../tests/page/run.sh" node "$here/bench.mjs"
