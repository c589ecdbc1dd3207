#!/usr/bin/env bash
# State benchmark: GET /api/state of the real program holding 5,000 devices,
# under wrk at 1, 8 and 64 keep-alive connections beside nginx serving the
# same bytes from a file (requests/s, p50/p99 latency, CPU per answer,
# resident memory during and 10 s after each burst), then the program's CPU
# while a headless Chromium keeps its page open, and one answer's cost per
# Accept-Encoding; goals printed beside the figures. Runs as root; everything runs in network namespaces of its own,
# removed on exit (bench/state/bench.py, built on tests/lab/lab.py).
# Needs wrk, nginx, chromium and the npm packages of tests/page
# (SETUP_TESTS=1 scripts/setup.sh). Takes about three minutes.
#
#   bench/state/run.sh [path/to/vantiro]   (default: build/vantiro of this tree)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../../build/vantiro}")  # a relative path counts from the caller's folder
[ -x "$bin" ] || { echo "no program at $bin (build it with ./scripts/build.sh)" >&2; exit 1; }
exec /usr/bin/python3 -I -u "$here/bench.py" "$bin"
