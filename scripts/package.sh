#!/usr/bin/env bash
# Builds the Debian package build/vantiro_<version>_<arch>.deb: a release
# build of the program alone (no tests) in build-pkg/, with Debian's
# hardening flags, stripped, packaged by CPack (see cmake/package.cmake).
# Needs what ./scripts/setup.sh installs.
#
#   PKG_BUILD_DIR  the build folder (default build-pkg)
#   PKG_REUSE=1    package the program already built in PKG_BUILD_DIR as it
#                  stands, without configuring or compiling (the package test
#                  uses this on the test build)
#   PKG_OUT        where the .deb goes (default build)
# Prints the path of the package as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${PKG_BUILD_DIR:-build-pkg}"
out="${PKG_OUT:-build}"

# The changelog's date: the last commit's time, so that a rebuild of the same
# tree gives the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

if [ -z "${PKG_REUSE:-}" ]; then
  # Debian's flags for packages (fortified functions, stack protector,
  # read-only relocations, immediate binding), without debug information:
  # the program is stripped anyway.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTIRO_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$dir"
elif [ ! -f "$dir/CPackConfig.cmake" ]; then
  echo "package.sh: $dir holds no configured build" >&2
  exit 1
fi

mkdir -p "$out"
stage=$(mktemp -d "${TMPDIR:-/tmp}/vantiro-cpack.XXXXXX")
trap 'rm -rf "$stage"' EXIT
(cd "$dir" && cpack -G DEB -B "$stage" >/dev/null)
debs=("$stage"/*.deb)
if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: CPack made no single package in $stage" >&2
  exit 1
fi
mv -f "${debs[0]}" "$out/"
echo "$out/$(basename "${debs[0]}")"
