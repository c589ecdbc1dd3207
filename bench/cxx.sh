#!/usr/bin/env bash
# Builds a benchmark's C++ tool against the program's core library (built
# first when missing) and runs it with the given arguments in a network
# namespace of its own (only loopback, as root): the tools send nothing.
#
#   bench/cxx.sh bench/FOLDER/TOOL.cpp [ARGUMENTS...]   (the path from the tree's top)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$1
shift
build="${BUILD_DIR:-build}"
[ -f "$build/libvantiro_core.a" ] || ./scripts/build.sh >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=gnu++20 -O2 -DNDEBUG -Isrc -I"$build/generated" "$source" "$build/libvantiro_core.a" \
  $(pkg-config --libs libmicrohttpd libcurl re2 liburiparser pugixml libcrypto) -pthread -o "$out/tool"
unshare --net "$out/tool" "$@"
