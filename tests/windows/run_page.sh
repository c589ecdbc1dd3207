#!/usr/bin/env bash
# Runs the page tests (tests/page: node's test runner driving Debian's
# chromium) against vantiro.exe under Wine. tests/page/run.sh makes the
# namespace with its lab device and the maker's update site; inside it a
# Wine prefix is made once, with its own wineserver (checked to be in the
# namespace) and stopped again, as the template that each program started by
# the tests copies (tests/page/harness.mjs, VANTIRO_WINE).
# Usage: tests/windows/run_page.sh VANTIRO_EXE [TEST_FILE...]
# (default: every tests/page/*.test.mjs). VANTIRO_CSV_EXPORT: the Linux
# build's CSV writer (default build/csv_export), which the page's CSV export
# is compared with: the writer lies above the platform layer, and the bytes
# vantiro.exe's own listing writes are checked by the process tests under
# Wine. VANTIRO_UPDATE_HOST: the exe's update host (default: the CMake cache
# beside VANTIRO_EXE); JOBS: test files run at once (default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
page=$(cd "$here/../page" && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}

if [ -z "${VANTIRO_PAGE_WINE_NS:-}" ]; then
  [ $# -ge 1 ] || { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }
  exe=$(realpath "$1")
  shift
  files=()
  for f in "$@"; do files+=("$(realpath "$f")"); done
  [ ${#files[@]} -gt 0 ] || files=("$page"/*.test.mjs)
  csv=$(realpath "${VANTIRO_CSV_EXPORT:-$here/../../build/csv_export}")
  [ -x "$csv" ] || { echo "no CSV writer at $csv (cmake --build build --target csv_export)" >&2; exit 1; }
  VANTIRO_BIN=$exe exec "$page/run.sh" env VANTIRO_PAGE_WINE_NS=1 VANTIRO_CSV_EXPORT="$csv" \
    "$here/run_page.sh" "$exe" "${files[@]}"
fi

# In run.sh's namespace from here on.
exe=$1
shift
if [ "$(readlink /proc/self/ns/net)" = "$(readlink /proc/1/ns/net)" ]; then
  echo "not in a network namespace of its own" >&2
  exit 1
fi
start=$SECONDS
wine_home=$(mktemp -d)
template=$wine_home/template
server=""
end() {
  if [ -n "$server" ]; then
    WINEPREFIX=$template "$WINESERVER" -k 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$wine_home"
}
trap end EXIT
mkdir "$template"
WINEPREFIX=$template "$WINESERVER" -f -p &
server=$!
if [ "$(readlink /proc/$server/ns/net)" != "$(readlink /proc/self/ns/net)" ]; then
  echo "the wineserver ($server) is not in this network namespace" >&2
  exit 1
fi
# Wine programs find the wineserver by its socket, server-DEVICE-INODE (of
# the prefix, in hex) in the user's Wine folder: /tmp/.wine-UID upstream,
# wine-XXXXXX in TMPDIR (run.sh sets it) in Debian's build.
socket_dir=server-$(stat -c %D "$template")-$(printf %x "$(stat -c %i "$template")")
tmp=${TMPDIR:-/tmp}
for i in $(seq 201); do
  for s in /tmp/.wine-"$(id -u)"/"$socket_dir"/socket "$tmp"/wine-*/"$socket_dir"/socket; do
    [ -S "$s" ] && break 2
  done
  [ "$i" -lt 201 ] || { echo "the wineserver did not start ($socket_dir)" >&2; exit 1; }
  sleep 0.05
done
# The first Wine program makes the prefix.
WINEPREFIX=$template WINEDEBUG=-all "$WINE" cmd /c exit >"$wine_home/boot.log" 2>&1 ||
  { cat "$wine_home/boot.log" >&2; exit 1; }
# Copies of the template must find no wineserver of it running.
WINEPREFIX=$template "$WINESERVER" -k 2>/dev/null || true
wait "$server" 2>/dev/null || true
server=""
echo "Wine prefix made in $((SECONDS - start)) s" >&2

VANTIRO_WINE=$WINE VANTIRO_WINE_TEMPLATE=$template VANTIRO_BIN=$exe \
  node --test --test-concurrency="${JOBS:-2}" --test-timeout=180000 "$@"
