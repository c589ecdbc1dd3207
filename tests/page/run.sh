#!/usr/bin/env bash
# Runs the page tests (or, with arguments, any command) inside a fresh network
# namespace that has only loopback, with a temporary home folder. Needs root.
#   VANTIRO_BIN=build/vantiro tests/page/run.sh [node --test ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ns="vp-$$-$RANDOM"
home=$(mktemp -d)
cleanup() { ip netns del "$ns" 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
cd "$here"
if [ $# -eq 0 ]; then set -- node --test --test-concurrency=2 --test-timeout=180000 ./*.test.mjs; fi
ip netns exec "$ns" env HOME="$home" TMPDIR="$home" "$@"
