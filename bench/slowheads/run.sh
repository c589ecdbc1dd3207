#!/usr/bin/env bash
# Slow-head benchmark: 5,000 connections that send part of a request head and
# wait, each reopened as soon as the program cuts it, while a genuine client
# polls the state every 1.5 s as the page does; at descriptor limits (soft and
# hard) of 1,024 and 65,536. Prints, per program and limit, the polls answered
# within 5 s, their median and slowest times, how fast the crowd's
# connections were cut, the program's CPU and the descriptors it held. With a
# second program (such as main's build) its figures stand beside. Runs as
# root, inside a network namespace of its own with only loopback (removed
# when the run ends). Takes about 2.5 minutes with two programs.
#
#   bench/slowheads/run.sh [path/to/vantiro [path/to/other/vantiro]]
#   (default: build/vantiro of this tree; the other from $VANTIRO_BASE_BIN)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../../build/vantiro}")  # a relative path counts from the caller's folder
[ -x "$bin" ] || { echo "no program at $bin (build it with ./scripts/build.sh)" >&2; exit 1; }
base=${2:-${VANTIRO_BASE_BIN:-}}
args=("$bin")
if [ -n "$base" ]; then
  [ -x "$base" ] || { echo "no program at $base" >&2; exit 1; }
  args+=("$(realpath "$base")")
fi
exec unshare --net -- sh -c 'ip link set lo up && exec /usr/bin/python3 -I -u "$0" "$@"' "$here/bench.py" "${args[@]}"
