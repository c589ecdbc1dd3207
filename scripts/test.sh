#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs the whole suite:
# unit, process, lab and page tests (CTest), the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer and once more under
# ThreadSanitizer, a short run of every fuzzer, and then the Windows build
# with its tests under Wine (scripts/test-windows.sh). Tests that open
# sockets beyond loopback make their own network namespaces; nothing runs in
# this machine's own network.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== setup"
SETUP_TESTS=1 ./scripts/setup.sh

echo "== build"
./scripts/build.sh -DVANTIRO_TESTS=ON  # on, even where run.sh configured build/ without tests
echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== sanitizers"
# Only the unit tests are built: they are all this stage runs.
BUILD_DIR=build-asan BUILD_TARGET=unit_tests ./scripts/build.sh -DVANTIRO_SANITIZE=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -L unit --timeout 600)

echo "== thread sanitizer"
# Only the unit tests are built. LibraryHTTP.SizeLimitAndBodyCap is left out:
# it streams several hundred megabytes through the server, which under TSan
# outlasts the test's own 10 s reply time-outs, and it checks no concurrency.
BUILD_DIR=build-tsan BUILD_TARGET=unit_tests ./scripts/build.sh -DVANTIRO_TSAN=ON
supp="$PWD/tests/tsan.supp"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$supp" \
  ctest --output-on-failure -j "$jobs" -L unit -E '^LibraryHTTP\.SizeLimitAndBodyCap$' --timeout 600)

if ls tests/fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzzers"
  CC=clang CXX=clang++ BUILD_DIR=build-fuzz ./scripts/build.sh -DVANTIRO_FUZZ=ON
  # One fuzzer per processor at a time; each one's last lines are printed
  # when it ends, and any finding fails the stage.
  fuzz_one() {
    local name=$1 corpus="tests/fuzz/corpus/$1" work status=0
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    ./build-fuzz/"$name" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -print_final_stats=0 \
      "$work" >"$work.log" 2>&1 || status=$?
    echo "-- $name"
    tail -n 2 "$work.log"
    [ "$status" -eq 0 ] || { echo "$name: a finding (exit $status):"; tail -n 40 "$work.log"; }
    rm -rf "$work" "$work.log"
    return "$status"
  }
  export -f fuzz_one
  export FUZZ_SECONDS
  printf '%s\n' tests/fuzz/*.cpp | xargs -n1 basename | sed 's/\.cpp$//' \
    | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {}
fi
echo "== windows"
# The Windows build and its tests under Wine (SKIP_WINDOWS=1 leaves them out).
if [ -z "${SKIP_WINDOWS:-}" ]; then ./scripts/test-windows.sh; fi
echo "== all tests passed"
