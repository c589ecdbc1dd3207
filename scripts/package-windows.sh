#!/usr/bin/env bash
# Builds the Windows installer build/vantiro-<version>-setup.exe: a release
# build of vantiro.exe alone (no tests) in build-win-pkg/, cross-compiled
# with cmake/mingw-w64-x86_64.cmake against the libraries of
# scripts/windows-libs.sh, stripped, and packed by Debian's makensis with
# packaging/windows/vantiro.nsi. The version, the icon and the names come
# from the build (its windows/build.nsh, made from project(VERSION) by
# cmake/windows.cmake). Needs what `SETUP_WINDOWS=1 ./scripts/setup.sh`
# installs.
#
#   PKG_BUILD_DIR  the Windows build folder (default build-win-pkg)
#   PKG_REUSE=1    package the vantiro.exe already built in PKG_BUILD_DIR as
#                  it stands, without configuring or compiling (the test
#                  build build-win serves as well)
#   PKG_WIN_LIBS   the folder of the cross-built libraries (its
#                  prefixes.cmake); default build-win/third_party, made or
#                  checked by scripts/windows-libs.sh first
#   PKG_OUT        where the installer goes (default build)
#   JOBS           parallel compiles (default: the processors)
# Prints the path of the installer as its last line.
#
# Usage: scripts/package-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${PKG_BUILD_DIR:-build-win-pkg}"
out="${PKG_OUT:-build}"

for tool in makensis x86_64-w64-mingw32-strip; do
  command -v "$tool" >/dev/null || { echo "package-windows.sh: $tool missing: run SETUP_WINDOWS=1 scripts/setup.sh" >&2; exit 1; }
done

# The installed program's time stamp: the last commit's time, so that a
# rebuild of the same tree gives the same installer.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

if [ -z "${PKG_REUSE:-}" ]; then
  libs=${PKG_WIN_LIBS:-build-win/third_party}
  if [ -z "${PKG_WIN_LIBS:-}" ]; then
    JOBS=${JOBS:-$(nproc)} ./scripts/windows-libs.sh "$libs" >&2
  fi
  [ -f "$libs/prefixes.cmake" ] || { echo "package-windows.sh: no $libs/prefixes.cmake" >&2; exit 1; }
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -C "$libs/prefixes.cmake" -DCMAKE_BUILD_TYPE=Release -DVANTIRO_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target vantiro >&2
fi
for f in "$dir/vantiro.exe" "$dir/windows/build.nsh" "$dir/windows/vantiro.ico"; do
  [ -f "$f" ] || { echo "package-windows.sh: $dir holds no Windows build ($f missing)" >&2; exit 1; }
done
version=$(sed -n 's/^!define VERSION "\(.*\)"$/\1/p' "$dir/windows/build.nsh")
[ -n "$version" ] || { echo "package-windows.sh: no version in $dir/windows/build.nsh" >&2; exit 1; }

mkdir -p "$out"
stage=$(mktemp -d "${TMPDIR:-/tmp}/vantiro-nsis.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# The symbols and the compilers' notes are of no use to the user; the
# resources (icon, version) stay.
x86_64-w64-mingw32-strip --strip-all --remove-section=.comment -o "$stage/vantiro.exe" "$dir/vantiro.exe"
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then touch -d "@$SOURCE_DATE_EPOCH" "$stage/vantiro.exe"; fi
setup="vantiro-$version-setup.exe"
makensis -V2 -INPUTCHARSET UTF8 \
  -DBUILD_NSH="$(realpath "$dir/windows/build.nsh")" -DEXE="$stage/vantiro.exe" -DOUTFILE="$stage/$setup" \
  packaging/windows/vantiro.nsi >&2
mv -f "$stage/$setup" "$out/"
echo "$out/$setup"
