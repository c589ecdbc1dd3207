#!/usr/bin/env bash
# Page benchmark: VANTIRO_BIN=build/vantiro bench/page/run.sh
# Runs the program and chromium in a namespace of their own (tests/page/run.sh);
# needs the npm packages of tests/page (scripts/setup.sh with SETUP_TESTS=1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Absolute, since tests/page/run.sh changes folder before starting node; a
# relative VANTIRO_BIN counts from the caller's folder.
VANTIRO_BIN=$(realpath "${VANTIRO_BIN:-$here/../../build/vantiro}")
export VANTIRO_BIN
exec "$here/../../tests/page/run.sh" node "$here/bench.mjs"
