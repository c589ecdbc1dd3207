#!/usr/bin/env bash
# Runs the process tests (the Linux build's proc_tests) against vantiro.exe
# under Wine. A Wine prefix is made once here, in a network namespace of its
# own (tests/windows/wine_ns.sh); proc_tests then moves into a namespace of
# its own as always, and each sandbox copies the prefix and starts its
# wineserver inside that namespace, checked, before the program starts
# (tests/proc/proc_util.cpp, VANTIRO_PROC_WINE).
# Usage: tests/windows/run_proc.sh PROC_TESTS VANTIRO_EXE [FILTER]
# (FILTER: a GoogleTest filter that replaces the list below; SHARDS, default
# 3: how many shards run side by side)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VANTIRO_WINE_NS:-}" ]; then
  exec unshare --net -- env VANTIRO_WINE_NS=1 "$0" "$@"
fi
proc_tests=$(realpath "$1")
exe=$(realpath "$2")

# The tests that must pass for Windows: the banner, the hand-off to a running
# copy with the proof of its token, the guard (Host and token), the state
# answer, quit removing only its own instance file, a second copy never
# sharing the port, and letters beyond ASCII in the data folder's path; then
# the options and the listing's exact output, the opener, the port choice,
# the watchdog, hostile clients, the request forms and a save cut short.
run=(
  Startup.BannerAndInstanceFileAgree
  Startup.SecondStartHandsOff
  Startup.HandOffNeedsProofOfTheToken
  Service.GuardTable
  Service.PageImagesAndState
  Startup.QuitRemovesInstanceFileAndNextStartIsFresh
  Startup.QuitLeavesTheFileOfALaterInstance
  Listener.SecondCopyGetsAPortOfItsOwn
  Startup.DataFolderPathWithLettersBeyondAscii
  Startup.BadOptionsAndHelp
  Startup.ListingOutputIsExactBytes
  Startup.OpensBrowserOnItsPage
  Startup.UnusableInstanceFilesAreReplaced
  Startup.PortChoice
  Startup.ServingStopsWhenKilledLeavesInstanceFile
  Startup.WatchdogEndsIdleProcess
  Service.RoutingAnswers
  Service.OpenOnlyWebAddresses
  'HostileClients.*'
  'RequestForms.*'
  LibrarySave.KillDuringSavesLeavesWholeIndex
)
# Left out of the Wine run, with the reason:
#   Startup.WatchdogIgnoresWallClockSteps: LD_PRELOAD shim (clockstep) that a
#     Windows program does not load.
#   Startup.RefusedThreadEndsTheStartCleanly: LD_PRELOAD shim (threadfail).
#   SlowHeads.*: a descriptor limit set by setrlimit (prlimit) and counted in
#     /proc/PID/fd; Windows has neither, and Wine's descriptors are its own.
#   DataFolder.*: POSIX owners and modes of the data folder, FIFOs and
#     symbolic links; the Windows counterparts (ACLs, reparse points) are
#     tested by the unit suite of the data folder's Windows unit.
#   Startup.NoProcessArgumentHoldsTheToken: reads /proc/PID/cmdline and
#     environ, which for a Wine process show the loader's.
#   Startup.KeepAlivesHoldOffWatchdog (2 min) and
#   LibraryUpload.KillDuringUploadsLeavesNoOrphans (2 min): they pass under
#   Wine too, and are left to the Linux run for the time they take; what
#   they test lies above the platform layer.
filter=${3:-$(IFS=:; echo "${run[*]}")}

# shellcheck source=wine_ns.sh
. "$here/wine_ns.sh"
wine_ns_template

# Most of these tests wait (for a watchdog, a time-out, a Wine start), so
# they run in a few GoogleTest shards side by side, each proc_tests in a
# namespace of its own.
shards=${SHARDS:-3}
pids=()
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    VANTIRO_PROC_WINE=$WINE VANTIRO_PROC_PROGRAM=$exe VANTIRO_PROC_WINE_TEMPLATE=$template \
    "$proc_tests" --gtest_filter="$filter" --gtest_color=no >"$wine_home/shard$i" 2>&1 &
  pids+=($!)
done
status=0
for ((i = 0; i < shards; i++)); do
  wait "${pids[$i]}" || status=1
  echo "--- shard $i of $shards"
  cat "$wine_home/shard$i"
done
exit "$status"
