#!/usr/bin/env bash
# Runs the page tests (tests/page: node's test runner driving Debian's
# chromium) against vantiro.exe under Wine. tests/page/run.sh makes the
# namespace with its lab device and the maker's update site; inside it a
# Wine prefix is made once, with its own wineserver (checked to be in the
# namespace) and stopped again, as the template that each program started by
# the tests copies (tests/page/harness.mjs, VANTIRO_WINE).
# Usage: tests/windows/run_page.sh VANTIRO_EXE [TEST_FILE...]
# (default: every tests/page/*.test.mjs but a11y.test.mjs). VANTIRO_CSV_EXPORT: the Linux
# build's CSV writer (default build/csv_export), which the page's CSV export
# is compared with: the writer lies above the platform layer, and the bytes
# vantiro.exe's own listing writes are checked by the process tests under
# Wine. VANTIRO_UPDATE_HOST: the exe's update host (default: the CMake cache
# beside VANTIRO_EXE); JOBS: test files run at once (default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
page=$(cd "$here/../page" && pwd)
if [ -z "${VANTIRO_PAGE_WINE_NS:-}" ]; then
  [ $# -ge 1 ] || { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }
  exe=$(realpath "$1")
  shift
  files=()
  for f in "$@"; do files+=("$(realpath "$f")"); done
  # By default every page test but the accessibility one, which reads only
  # the page's markup and style: the same document from either program.
  if [ ${#files[@]} -eq 0 ]; then
    for f in "$page"/*.test.mjs; do [ "$(basename "$f")" = a11y.test.mjs ] || files+=("$f"); done
  fi
  csv=$(realpath "${VANTIRO_CSV_EXPORT:-$here/../../build/csv_export}")
  [ -x "$csv" ] || { echo "no CSV writer at $csv (cmake --build build --target csv_export)" >&2; exit 1; }
  VANTIRO_BIN=$exe exec "$page/run.sh" env VANTIRO_PAGE_WINE_NS=1 VANTIRO_CSV_EXPORT="$csv" \
    "$here/run_page.sh" "$exe" "${files[@]}"
fi

# In run.sh's namespace from here on, which has its lab link: the prefix is
# made here (tests/windows/wine_ns.sh).
exe=$1
shift
# shellcheck source=wine_ns.sh
WINE_NS_LAB=1 . "$here/wine_ns.sh"
wine_ns_template

VANTIRO_WINE=$WINE VANTIRO_WINE_TEMPLATE=$template VANTIRO_BIN=$exe \
  node --test --test-concurrency="${JOBS:-2}" --test-timeout=180000 "$@"
