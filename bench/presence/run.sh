#!/usr/bin/env bash
# Presence benchmark: what checking the known neighbours adds to a quick scan
# with 5,000 known devices (the 1,021 hosts of the scanner's /22, all there,
# all gone, or held by permanent entries, and the rest learnt on a network
# since left), beside the same scan with an empty store and beside another
# build that does not check them (such as main's): wall time, CPU, the
# resolution traffic on the wire (datagrams to UDP port 9, ARP requests) and
# what the scan sighted (bench/presence/bench.py, built on tests/lab/lab.py).
# Runs as root; everything runs in network namespaces of its own, removed on
# exit. Takes about three minutes a run with a base build.
#
#   bench/presence/run.sh [--bin path/to/vantiro] [--base-bin OTHER/vantiro] [--runs N]
#                         [--setup empty|answer|silent|permanent|wide ...] [--local N]
#
# The bookkeeping's own cost per scan at 8,192 devices: bench/presence/judge.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 -I -u "$here/bench.py" "$@"
