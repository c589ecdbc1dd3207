#!/usr/bin/env bash
# Hardware-address vendor lookup: the program's sorted tables (binary search)
# beside std::unordered_map of the same blocks, in ns per lookup on
# registered and random addresses, the memory of each, and the bytes the
# tables add to the program. No network is used.
#
#   bench/vendor/run.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/../.."
count="${1:-1000000}"
build="${BUILD_DIR:-build}"
[ -f "$build/libvantiro_core.a" ] && [ -x "$build/vantiro" ] || ./scripts/build.sh >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=gnu++20 -O2 -Isrc bench/vendor/lookup.cpp "$build/libvantiro_core.a" -pthread -o "$out/lookup"
"$out/lookup" "$count"
# What the tables and their lookup take in the program: the sizes of their
# symbols in it, and their share of the stripped program.
table=0 code=0
while read -r _ size _ name; do
  case "$name" in
    vendor_table::*) table=$((table + 16#$size)) ;;
    vendorOf\(*|*"vendor_table::Entry const*"*) code=$((code + 16#$size)) ;;
  esac
done < <(nm -C -S "$build/vantiro" | grep -E 'vendor_table::|vendorOf\(')
strip -o "$out/stripped" "$build/vantiro"
whole=$(stat -c %s "$out/stripped")
echo "in the program: tables $((table / 1024)) KiB, lookup code $code bytes;" \
  "stripped program $((whole / 1024)) KiB, of which the tables are $((100 * table / whole))%"
