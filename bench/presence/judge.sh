#!/usr/bin/env bash
# The presence bookkeeping of one finished scan at the store's bound (8,192
# devices): judgeScan for quick and deep scans that sighted every device or
# none, beside Store::List, median and p99 microseconds per call
# (bench/presence/judge.cpp, built against the program's core library by
# bench/cxx.sh). Sends nothing; it runs in a network namespace of its own
# (only loopback, as root).
#
#   bench/presence/judge.sh [DEVICES] [CALLS]
set -euo pipefail
exec "$(dirname "$0")/../cxx.sh" bench/presence/judge.cpp "${1:-8192}" "${2:-2001}"
