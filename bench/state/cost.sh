#!/usr/bin/env bash
# The state document's cost at N devices: today's tree-built answer against
# stateDocument after a change and with nothing changed. Sends nothing; it
# runs in a network namespace of its own (only loopback, as root), so the
# computer block is that of a machine without connections.
#
#   bench/state/cost.sh [DEVICES] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
[ -f "$build/libvantiro_core.a" ] || ./scripts/build.sh >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=gnu++20 -O2 -DNDEBUG -Isrc -I"$build/generated" bench/state/state.cpp "$build/libvantiro_core.a" \
  $(pkg-config --libs libmicrohttpd libcurl re2 liburiparser pugixml libcrypto) -pthread -o "$out/state"
unshare --net "$out/state" "${1:-5000}" "${2:-41}"
