#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# SETUP_TESTS=1 adds what the test suites need; SETUP_WINDOWS=1 adds the
# Windows cross build (MinGW-w64 posix compilers, Wine, and what
# scripts/windows-libs.sh needs to rebuild Debian's library sources).
# Both add deb-src entries for the archive apt already uses.
# Idempotent; run as root (or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# Daemons used by the lab (avahi, minidlna, nginx, wsdd) must never start in the
# machine's own network namespace when their packages are installed.
if [ ! -x /usr/sbin/policy-rc.d ] || ! grep -q 'exit 101' /usr/sbin/policy-rc.d; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
fi

# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) and file: scripts/package.sh.
build_pkgs=(build-essential cmake ninja-build pkg-config git python3 ieee-data
  libmicrohttpd-dev libssl-dev zlib1g-dev libbrotli-dev libcurl4-openssl-dev nlohmann-json3-dev
  libpugixml-dev libre2-dev liburiparser-dev dpkg-dev file)
# lintian, desktop-file-utils and man-db: the package test; ethtool: the lab
# sets a link's speed and duplex.
test_pkgs=(libcpp-httplib-dev libgtest-dev libgmock-dev clang libclang-rt-14-dev iproute2 procps curl openssl
  python3 python3-zeroconf minidlna wsdd socat nginx-light nmap wrk chromium ethtool
  lintian desktop-file-utils man-db)
# unicode-data, perl and python3-six: RE2's tables, made again from source as
# Debian's own build does; iproute2: loopback up in the namespace of the Wine
# runs; libgtest-dev and libcpp-httplib-dev name the versions of the test
# libraries, as the Linux library packages above do for the rest; patch:
# Debian's patches of a source taken from the next release; nsis: the
# installer (scripts/package-windows.sh); curl: its test talks to the
# installed program.
windows_pkgs=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64 make perl python3-six unicode-data xz-utils iproute2 libgtest-dev libcpp-httplib-dev patch nsis curl)

need=()
for p in "${build_pkgs[@]}" ${SETUP_TESTS:+"${test_pkgs[@]}"} ${SETUP_WINDOWS:+"${windows_pkgs[@]}"}; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# The source twin (deb-src) of every deb entry apt uses, in files of our own:
# the fuzz build and the Windows libraries take sources from the same archive
# and suites as the installed packages (scripts/debian_source.sh).
src_list=/etc/apt/sources.list.d/vantiro-deb-src.list
src_sources=/etc/apt/sources.list.d/vantiro-deb-src.sources
deb_src_lines() {
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] && sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f"
  done
  return 0
}
deb_src_stanzas() {
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_sources" ] && awk 'BEGIN { RS = ""; FS = "\n" }
      {
        deb = 0; off = 0; body = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          if (tolower($i) ~ /^types:/) { deb = ($i ~ /[[:space:]:]deb([[:space:]]|$)/); continue }
          if (tolower($i) ~ /^enabled:[[:space:]]*no/) off = 1
          body = body $i "\n"
        }
        if (deb && !off) printf "Types: deb-src\n%s\n", body
      }' "$f"
  done
  return 0
}
# Writes $2 into file $1 when it differs; true when the file changed.
write_if_changed() {
  if [ -z "$2" ]; then
    [ -e "$1" ] && $SUDO rm -f "$1" && return 0
    return 1
  fi
  [ -f "$1" ] && [ "$(cat "$1")" = "$2" ] && return 1
  printf '%s\n' "$2" | $SUDO tee "$1" >/dev/null
}
if [ -n "${SETUP_TESTS:-}${SETUP_WINDOWS:-}" ]; then
  changed=""
  write_if_changed "$src_list" "$(deb_src_lines)" && changed=1
  write_if_changed "$src_sources" "$(deb_src_stanzas)" && changed=1
  if [ -n "$changed" ] || [ -z "$(apt-cache showsrc pugixml 2>/dev/null)" ]; then
    $SUDO apt-get update -qq
  fi
fi

if [ -n "${SETUP_TESTS:-}" ]; then
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm
  fi
  # npm ci again whenever the lock file changed since the last install.
  stamp=tests/page/node_modules/.lock-sha256
  want=$(sha256sum tests/page/package-lock.json | cut -d' ' -f1)
  if [ ! -d tests/page/node_modules/playwright-core ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    (cd tests/page && npm ci --no-audit --no-fund --silent)
    echo "$want" > "$stamp"
  fi
fi
