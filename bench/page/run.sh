#!/usr/bin/env bash
# Page benchmark: VANTIRO_BIN=build/vantiro bench/page/run.sh
# With VANTIRO_BASE_BIN=<another build's vantiro> the figures of that build's
# page are printed beside this one's (build main into a folder of its own, or
# keep a copy of its vantiro: the page is inside the program). What the
# figures are: bench.mjs's opening comment. About four minutes with a base.
# Runs the program and chromium in a namespace of their own (tests/page/run.sh);
# needs the npm packages of tests/page (scripts/setup.sh with SETUP_TESTS=1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Absolute, since tests/page/run.sh changes folder before starting node; a
# relative path counts from the caller's folder.
absolute() {
  if [ ! -x "$1" ]; then echo "bench/page/run.sh: no program at $1 (from $PWD)" >&2; exit 2; fi
  realpath "$1"
}
VANTIRO_BIN=$(absolute "${VANTIRO_BIN:-$here/../../build/vantiro}")
export VANTIRO_BIN
if [ -n "${VANTIRO_BASE_BIN:-}" ]; then
  VANTIRO_BASE_BIN=$(absolute "$VANTIRO_BASE_BIN")
  export VANTIRO_BASE_BIN
fi
exec "$here/../../tests/page/run.sh" node "$here/bench.mjs"
