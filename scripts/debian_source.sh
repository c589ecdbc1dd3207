#!/usr/bin/env bash
# Unpacks Debian's source of the installed version of a binary package under
# a cache folder and prints the unpacked folder: DIR/<source>-<version>, made
# once per version. The fuzz build compiles the XML library from it so that
# the fuzzers see inside the parser; scripts/windows-libs.sh cross-builds the
# Windows libraries from it. Needs the deb-src entries that `SETUP_TESTS=1`
# or `SETUP_WINDOWS=1 scripts/setup.sh` adds; nothing comes from anywhere but
# apt.
# Usage: scripts/debian_source.sh BINARY_PACKAGE DIR
set -euo pipefail
pkg=$1
dir=$2
read -r src ver < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$pkg")
# The epoch ("1:") stays out of the folder name: a colon would split search paths.
dest="$dir/$src-${ver#*:}"
if [ ! -f "$dest/.unpacked" ]; then
  mkdir -p "$dir"
  work=$(mktemp -d "$dir/.fetch-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  if ! (cd "$work" && apt-get source -qq "$src=$ver") >&2; then
    echo "apt-get source $src=$ver failed (above); deb-src entries come from SETUP_TESTS=1 or SETUP_WINDOWS=1 scripts/setup.sh" >&2
    exit 1
  fi
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
  rm -rf "$dest"
  mv "$unpacked" "$dest"
  touch "$dest/.unpacked"
fi
echo "$dest"
