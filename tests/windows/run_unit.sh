#!/usr/bin/env bash
# Runs the cross-built unit suite (unit_tests.exe) under Wine: one network
# namespace of its own with only loopback, one fresh Wine prefix whose
# wineserver is started and checked inside it (tests/windows/wine_ns.sh),
# and the suite split into a few GoogleTest shards run side by side, since
# each Wine start costs seconds. Prints each failing test by name; exits
# non-zero when any failed or a shard did not finish.
# Usage: tests/windows/run_unit.sh UNIT_TESTS_EXE [GTEST_FILTER]
# SHARDS (default: 4, at most the processors) sets the number of shards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VANTIRO_WINE_NS:-}" ]; then
  exec unshare --net -- env VANTIRO_WINE_NS=1 "$0" "$@"
fi
exe=$(realpath "$1")
filter=${2:-*}
cpus=$(nproc)
shards=${SHARDS:-$((cpus < 4 ? cpus : 4))}
# shellcheck source=wine_ns.sh
. "$here/wine_ns.sh"
logs=$wine_home/logs
mkdir -p "$logs"

# The prefix is made once, before the shards start side by side.
start=$SECONDS
"$WINE" cmd /c exit >"$logs/boot" 2>&1 || { cat "$logs/boot" >&2; exit 1; }
echo "Wine prefix ready in $((SECONDS - start)) s" >&2

pids=()
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    "$WINE" "$exe" --gtest_filter="$filter" --gtest_color=no >"$logs/shard$i" 2>&1 &
  pids+=($!)
done
status=0
for ((i = 0; i < shards; i++)); do
  if ! wait "${pids[$i]}"; then status=1; fi
  if ! grep -q '^\[  PASSED  \]' "$logs/shard$i"; then
    echo "shard $i did not finish; its last lines:" >&2
    tail -20 "$logs/shard$i" >&2
    status=1
  fi
done
sed -i 's/\r$//' "$logs"/shard*  # Windows line ends
passed=$(cat "$logs"/shard* | sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' | awk '{ n += $1 } END { print n + 0 }')
skipped=$(cat "$logs"/shard* | sed -n 's/^\[  SKIPPED \] \([A-Za-z_0-9/.]*\) (.*/\1/p' | sort -u | wc -l)
failed=$(cat "$logs"/shard* | sed -n 's/^\[  FAILED  \] \([A-Za-z_0-9/.]*\)\( (.*\|, .*\)\?$/\1/p' | sort -u)
if [ -n "$failed" ]; then
  for name in $failed; do
    echo "FAILED $name"
    # The failing test's own output, from the shard that ran it.
    awk -v n="$name" '$0 == "[ RUN      ] " n { on = 1 } on { print } on && index($0, "[  FAILED  ] " n) == 1 { exit }' \
      "$logs"/shard* | head -40
  done
  status=1
fi
echo "under Wine: ${passed:-0} passed ($skipped skipped), $(printf '%s' "$failed" | grep -c . || true) failed, $shards shards, $((SECONDS - start)) s"
exit $status
