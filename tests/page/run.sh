#!/usr/bin/env bash
# Runs the page tests (or, with arguments, any command) inside a fresh network
# namespace with a temporary home folder. Needs root. The namespace has
# loopback and one small lab link: this side is 198.18.0.1/24, and a second
# namespace at 198.18.0.2 runs a plain web server on port 80, already in this
# side's ARP table, so that a quick scan finds one real device.
#   VANTIRO_BIN=build/vantiro tests/page/run.sh [node --test ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ns="vp-$$-$RANDOM"
dev="$ns-d"
home=$(mktemp -d)
server=""
cleanup() {
  set +e
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$dev" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
ip netns add "$ns"
ip netns add "$dev"
ip -n "$ns" link set lo up
ip -n "$dev" link set lo up
ip -n "$ns" link add vpa type veth peer name vpb netns "$dev"
ip -n "$ns" addr add 198.18.0.1/24 dev vpa
ip -n "$dev" addr add 198.18.0.2/24 dev vpb
ip -n "$ns" link set vpa up
ip -n "$dev" link set vpb up

mkdir -p "$home/www"
printf '<!doctype html><title>Lab Web Box</title><p>lab device</p>\n' > "$home/www/index.html"
ip netns exec "$dev" /usr/bin/python3 -I -m http.server 80 --bind 198.18.0.2 --directory "$home/www" >/dev/null 2>&1 &
server=$!
# Wait for the server; the connection also puts the device into the ARP table.
ip netns exec "$ns" /usr/bin/python3 -I -c '
import socket, time
for _ in range(100):
    try:
        socket.create_connection(("198.18.0.2", 80), timeout=1).close()
        break
    except OSError:
        time.sleep(0.05)
else:
    raise SystemExit("lab web server did not start")
'

cd "$here"
if [ $# -eq 0 ]; then set -- node --test --test-concurrency=2 --test-timeout=180000 ./*.test.mjs; fi
ip netns exec "$ns" env HOME="$home" TMPDIR="$home" LAB_DEVICE=198.18.0.2 "$@"
