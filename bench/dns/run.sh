#!/usr/bin/env bash
# mDNS packet reading: the program's answer cache (absorb) against
# python3-zeroconf's DNSIncoming parser, on the same packets captured from the
# lab's zeroconf responders (the fuzz seed corpus). No network is used.
#
#   bench/dns/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${1:-20000}"
build="${BUILD_DIR:-build}"
[ -f "$build/libvantiro_core.a" ] || ./scripts/build.sh >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=gnu++20 -O2 -Isrc bench/dns/absorb.cpp "$build/libvantiro_core.a" -lre2 -lcurl -luriparser -lpugixml \
  -pthread -o "$out/absorb"
files=(tests/fuzz/corpus/dns_message/*)
echo "${#files[@]} packets, $rounds rounds"
"$out/absorb" "$rounds" "${files[@]}"
/usr/bin/python3 -I - "$rounds" "${files[@]}" <<'PY'
import sys, time
from zeroconf import DNSIncoming
rounds = int(sys.argv[1]) // 10 or 1
packets = [open(f, "rb").read() for f in sys.argv[2:]]
t0 = time.perf_counter()
n = 0
for _ in range(rounds):
    for p in packets:
        m = DNSIncoming(p)
        n += len(m.answers() if callable(m.answers) else m.answers)
s = time.perf_counter() - t0
k = rounds * len(packets)
print(f"zeroconf DNSIncoming: {k / s:10.0f} packets/s  {s / k * 1e9:8.0f} ns/packet  ({n} records)")
PY
