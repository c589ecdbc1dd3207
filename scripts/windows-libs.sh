#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build from Debian's own sources:
# for each one, `apt-get source` of the version installed for the Linux build
# (Debian's patches applied; scripts/debian_source.sh), then its own build
# system with the MinGW-w64 posix compilers (cmake/mingw-w64-x86_64.cmake, or
# configure --host for libmicrohttpd), installed as static libraries into
# DIR/<source>-<version>/{include,lib}. A library is built once per version
# and recipe (flags and a hash of its build steps and the toolchain, kept
# in .recipe; a change rebuilds it). Writes
# DIR/prefixes.cmake for `cmake -C` (VANTIRO_WIN_PREFIXES), then links one
# small test program per library with -static and, when wine64 is installed,
# runs them in a network namespace of their own with only loopback.
# Needs `SETUP_WINDOWS=1 scripts/setup.sh` (compilers, Wine, deb-src entries).
# Usage: scripts/windows-libs.sh [DIR]  (default build-win/third_party)
# JOBS (default 3) limits parallel compiles.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-build-win/third_party}")
jobs=${JOBS:-3}
triplet=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$out/src" "$out/build"

for tool in $triplet-gcc-posix $triplet-g++-posix cmake ninja pkg-config; do
  command -v "$tool" >/dev/null || { echo "$tool missing: run SETUP_WINDOWS=1 scripts/setup.sh" >&2; exit 1; }
done

cmake_common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include)

# Per library: the Debian binary package whose source is taken, the build
# system and its flags.
declare -A pkg=(
  [libmicrohttpd]=libmicrohttpd-dev [curl]=libcurl4-openssl-dev [pugixml]=libpugixml-dev
  [re2]=libre2-dev [uriparser]=liburiparser-dev [googletest]=libgtest-dev
  [nlohmann-json3]=nlohmann-json3-dev [cpp-httplib]=libcpp-httplib-dev [zlib]=zlib1g-dev)
order=(nlohmann-json3 pugixml re2 uriparser googletest libmicrohttpd zlib curl cpp-httplib)
declare -A flags=(
  [libmicrohttpd]="--enable-static --disable-shared --with-threads=auto --disable-https --disable-curl --disable-doc --disable-examples --disable-nls"
  [curl]="-DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none"
  [pugixml]="-DPUGIXML_BUILD_TESTS=OFF"
  [re2]="-DRE2_BUILD_TESTING=OFF"
  [uriparser]="-DURIPARSER_BUILD_TESTS=OFF -DURIPARSER_BUILD_DOCS=OFF -DURIPARSER_BUILD_TOOLS=OFF -DURIPARSER_BUILD_WCHAR_T=ON"
  [googletest]="-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON"
  [nlohmann-json3]="-DJSON_BuildTests=OFF -DJSON_Install=ON"
  [cpp-httplib]="header"
  [zlib]="--static"
)

# re2's CMake build installs no pkg-config file; the Linux build reads one.
write_re2_pc() {
  local prefix=$1 version=$2
  mkdir -p "$prefix/lib/pkgconfig"
  cat > "$prefix/lib/pkgconfig/re2.pc" <<PC
prefix=\${pcfiledir}/../..
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: re2
Description: RE2 regular expressions (cross-built from Debian's source)
Version: $version
Cflags: -I\${includedir}
Libs: -L\${libdir} -lre2
PC
}

# Builds one library into PREFIX.tmp and moves it to PREFIX when complete.
# Called inside `if`, where `set -e` does not act: every step says `|| return`.
build_one() {
  local name=$1 src=$2 prefix=$3 recipe=$4 stamp=$5 tmp=$3.tmp bld
  bld=$out/build/$(basename "$prefix")
  rm -rf "$tmp" "$bld"
  mkdir -p "$bld" || return 1
  if [ "$name" = zlib ]; then
    # zlib's own configure knows MinGW from CHOST; only the static library.
    cp -a "$src/." "$bld/" || return 1
    (cd "$bld" && CHOST=$triplet CC=$triplet-gcc-posix AR=$triplet-ar RANLIB=$triplet-ranlib \
        ./configure $recipe --prefix="$tmp") >"$bld/configure.log" 2>&1 \
      || { tail -30 "$bld/configure.log" >&2; return 1; }
    nice -n 19 make -C "$bld" -j"$jobs" libz.a >"$bld/build.log" 2>&1 \
      || { tail -40 "$bld/build.log" >&2; return 1; }
    make -C "$bld" install >"$bld/install.log" 2>&1 || { tail -20 "$bld/install.log" >&2; return 1; }
  elif [ "$name" = libmicrohttpd ]; then
    # Debian's patch touches C sources only, so the shipped configure stands.
    # shellcheck disable=SC2086
    (cd "$bld" && "$src/configure" --host=$triplet --prefix="$tmp" \
        CC=$triplet-gcc-posix CFLAGS="-O2" $recipe) >"$bld/configure.log" 2>&1 \
      || { tail -30 "$bld/configure.log" >&2; return 1; }
    nice -n 19 make -C "$bld" -j"$jobs" >"$bld/build.log" 2>&1 \
      || { tail -40 "$bld/build.log" >&2; return 1; }
    make -C "$bld" install >"$bld/install.log" 2>&1 || return 1
    # Its pkg-config file leaves out the Winsock library that libtool
    # recorded; a static link needs it.
    local deps
    deps=$(sed -n "s/^dependency_libs='\(.*\)'/\1/p" "$tmp/lib/libmicrohttpd.la")
    sed -i "s|^Libs.private:.*|Libs.private: $deps|" "$tmp/lib/pkgconfig/libmicrohttpd.pc" || return 1
    rm -f "$tmp"/lib/*.la
  else
    if [ "$name" = re2 ]; then
      # Debian's repack drops the generated tables; its build makes them
      # again from the unicode-data package (REBUILD_TABLES), as here.
      make -C "$src" -s REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc \
        re2/unicode_groups.cc || return 1
    fi
    # shellcheck disable=SC2086
    cmake -S "$src" -B "$bld" "${cmake_common[@]}" -DCMAKE_INSTALL_PREFIX="$tmp" $recipe \
      >"$bld/configure.log" 2>&1 || { tail -30 "$bld/configure.log" >&2; return 1; }
    nice -n 19 cmake --build "$bld" -j "$jobs" >"$bld/build.log" 2>&1 \
      || { tail -40 "$bld/build.log" >&2; return 1; }
    cmake --install "$bld" >"$bld/install.log" 2>&1 || return 1
  fi
  if [ "$name" = re2 ]; then write_re2_pc "$tmp" "${src##*/re2-}" || return 1; fi
  if [ "$name" = curl ]; then
    # curl.h declares every function as imported from a DLL unless
    # CURL_STATICLIB is set; its CMake build leaves the flag out of libcurl.pc.
    sed -i 's|^Cflags: .*|& -DCURL_STATICLIB|' "$tmp/lib/pkgconfig/libcurl.pc" || return 1
    # It names zlib by its file, which a pkg-config reader may drop: -L and -l instead.
    sed -i -E 's|([^ ]*)/libz\.a|-L\1 -lz|g' "$tmp/lib/pkgconfig/libcurl.pc" || return 1
  fi
  # Installed files name the final folder, not the temporary one.
  { grep -rlF "$tmp" "$tmp" || true; } | xargs -r sed -i "s|$tmp|$prefix|g" || return 1
  printf '%s\n' "$stamp" > "$tmp/.recipe" || return 1
  rm -rf "$prefix"
  mv "$tmp" "$prefix" || return 1
  rm -rf "$bld"
}

# cpp-httplib, the tests' stand-in web peers: one header, copied with a
# pkg-config file that adds the Winsock library it needs (no TLS).
install_httplib() {
  local src=$1 prefix=$2 stamp=$3 tmp=$2.tmp
  rm -rf "$tmp"
  mkdir -p "$tmp/include" "$tmp/lib/pkgconfig" || return 1
  cp "$src/httplib.h" "$tmp/include/" || return 1
  cat > "$tmp/lib/pkgconfig/cpp-httplib.pc" <<PC || return 1
prefix=\${pcfiledir}/../..
includedir=\${prefix}/include

Name: cpp-httplib
Description: HTTP server and client header (from Debian's source)
Version: ${src##*/cpp-httplib-}
Cflags: -I\${includedir}
Libs: -lws2_32
PC
  printf '%s\n' "$stamp" > "$tmp/.recipe" || return 1
  rm -rf "$prefix"
  mv "$tmp" "$prefix"
}

# The flags, the build steps above and the toolchain make a recipe: a change
# rebuilds (other edits of this script, such as the checks, do not).
recipe_hash=$({ declare -f build_one write_re2_pc; cat "$toolchain" "$root/cmake/mingw-w64-static.cmake"; } \
  | sha256sum | cut -c1-16)
# Debian's source of a library from a later release than the installed one,
# read from that release's signed source index through apt itself: a private
# apt state (its own source list, lists and cache; `apt-get update` checks the
# InRelease signature with Debian's keyring), the package's Directory and
# Checksums-Sha256 taken from the index, the orig and debian tarballs fetched
# from the mirror the machine's apt uses by apt-helper, which checks each
# SHA-256 against the index, then unpacked with debian/patches/series applied
# in order. Prints the unpacked folder, DIR/<source>-<version>, made once.
# Usage: later_source SOURCE SUITE DIR
later_source() {
  local src=$1 suite=$2 dir=$3 state mirror ver dest work file sum patch
  mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 2>/dev/null \
    | grep -m1 '/debian/$' || true)
  mirror=${mirror:-http://deb.debian.org/debian/}
  state=$(mktemp -d)
  mkdir -p "$state/parts" "$state/lists/partial" "$state/cache"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
    "$mirror" "$suite" /usr/share/keyrings/debian-archive-keyring.gpg > "$state/parts/$suite.sources"
  local apt_opts=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$state/parts"
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" -o Dir::Etc::preferencesparts=/dev/null)
  if ! apt-get "${apt_opts[@]}" -qq update >&2; then
    echo "apt-get update of $suite's signed source index failed" >&2; rm -rf "$state"; return 1
  fi
  local record
  record=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$src" 2>/dev/null | awk 'BEGIN{RS=""} NR==1')
  rm -rf "$state"
  ver=$(sed -n 's/^Version: //p' <<<"$record")
  local directory
  directory=$(sed -n 's/^Directory: //p' <<<"$record")
  [ -n "$ver" ] && [ -n "$directory" ] || { echo "$src not in $suite's source index" >&2; return 1; }
  dest=$dir/$src-$ver
  if [ ! -f "$dest/.unpacked" ]; then
    work=$(mktemp -d "$dir/.fetch-XXXXXX")
    # Each tarball: "sha256 size name" under Checksums-Sha256 (the .dsc is not needed).
    while read -r sum _ file; do
      /usr/lib/apt/apt-helper -qq download-file "$mirror$directory/$file" "$work/$file" "SHA256:$sum" >&2 \
        || { echo "$file: download or SHA-256 check failed" >&2; rm -rf "$work"; return 1; }
    done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' <<<"$record" | grep -E '\.(orig|debian)\.tar\.')
    mkdir "$work/tree"
    tar -xf "$work"/*.orig.tar.* -C "$work/tree" --strip-components=1 \
      && tar -xf "$work"/*.debian.tar.* -C "$work/tree" || { rm -rf "$work"; return 1; }
    if [ -f "$work/tree/debian/patches/series" ]; then
      while read -r patch _; do
        case $patch in ''|'#'*) continue ;; esac
        patch -d "$work/tree" -p1 -s --no-backup-if-mismatch < "$work/tree/debian/patches/$patch" >&2 \
          || { echo "$patch does not apply" >&2; rm -rf "$work"; return 1; }
      done < "$work/tree/debian/patches/series"
    fi
    rm -rf "$dest"
    mv "$work/tree" "$dest" && touch "$dest/.unpacked"
    rm -rf "$work"
  fi
  echo "$dest"
}

# Where bookworm's source of a library cannot be fetched, the next release's
# (its own source index, verified as above). uriparser: bookworm's
# 0.9.7+dfsg-2 has its .dsc on the mirror but its orig and debian tarballs
# answer 404, while trixie's 0.9.8+dfsg-2 tarballs are there (a bug-fix
# release of the same library and API). Used only when the normal path fails.
declare -A later=([uriparser]=trixie)

# Finds or builds one library; prints its install folder. On failure says
# why on standard error and prints "FAILED (reason)" instead. Reads
# zlib_prefix (curl is built with it).
lib_one() {
  local name=$1 src prefix recipe stamp start build
  if ! src=$(scripts/debian_source.sh "${pkg[$name]}" "$out/src"); then
    if [ -z "${later[$name]:-}" ] || ! src=$(later_source "$name" "${later[$name]}" "$out/src"); then
      echo "FAILED (no source)"
      return
    fi
    echo "$name: bookworm's source could not be fetched; built from ${later[$name]}'s $(basename "$src")" >&2
  fi
  prefix=$out/$(basename "$src")
  recipe=${flags[$name]}
  # curl decodes gzip answers with the zlib built just before it.
  if [ "$name" = curl ]; then
    recipe+=" -DZLIB_INCLUDE_DIR=$zlib_prefix/include -DZLIB_LIBRARY=$zlib_prefix/lib/libz.a"
  fi
  stamp="$recipe $recipe_hash"
  if [ "$(cat "$prefix/.recipe" 2>/dev/null)" != "$stamp" ]; then
    echo "building $(basename "$prefix") ..." >&2
    start=$SECONDS
    if [ "$name" = cpp-httplib ]; then
      build=(install_httplib "$src" "$prefix" "$stamp")
    else
      build=(build_one "$name" "$src" "$prefix" "$recipe" "$stamp")
    fi
    if ! ("${build[@]}"); then
      echo "FAILED (build)"
      return
    fi
    echo "built $(basename "$prefix") in $((SECONDS - start)) s" >&2
  fi
  if [ "$name" = uriparser ]; then
    # Uri.h declares its functions as imported from a DLL unless
    # URI_STATIC_BUILD is set, and liburiparser.pc leaves the flag out.
    local pc=$prefix/lib/pkgconfig/liburiparser.pc
    grep -q URI_STATIC_BUILD "$pc" || sed -i 's|^Cflags: .*|& -DURI_STATIC_BUILD|' "$pc"
  fi
  echo "$prefix"
}

# Builds the named libraries one after the other, writing "NAME RESULT"
# lines (RESULT as lib_one prints it) to the file FILE.
# Usage: lib_stream FILE NAME...
lib_stream() {
  local file=$1 name result zlib_prefix=""
  shift
  : >"$file"
  for name in "$@"; do
    result=$(lib_one "$name")
    if [ "$name" = zlib ]; then zlib_prefix=$result; fi
    echo "$name $result" >>"$file"
  done
}

# zlib and curl (whose configure checks, one compile each, take longest)
# build beside the rest, which makes use of a second processor meanwhile.
streams=$out/build/streams
mkdir -p "$streams"
lib_stream "$streams/curl" zlib curl &
curl_stream=$!
rest=()
for name in "${order[@]}"; do
  case $name in zlib | curl) ;; *) rest+=("$name") ;; esac
done
lib_stream "$streams/rest" "${rest[@]}"
wait "$curl_stream" || true

prefixes=()
failed=()
for name in "${order[@]}"; do
  result=$(sed -n "s|^$name ||p" "$streams/curl" "$streams/rest" | head -1)
  case $result in
    "") failed+=("$name (not built)") ;;
    FAILED*) failed+=("$name ${result#FAILED }") ;;
    *) prefixes+=("$result") ;;
  esac
done

{
  echo "# Written by scripts/windows-libs.sh: the cross-built libraries."
  echo "set(VANTIRO_WIN_PREFIXES \"$(IFS=';'; echo "${prefixes[*]}")\" CACHE STRING \"cross-built libraries\")"
} > "$out/prefixes.cmake"

# One small program per library, linked -static against what was built.
checks=$out/build/checks
# Configured afresh: a library that was missing last time is looked up again.
rm -f "$checks/CMakeCache.txt"
cmake -S tests/windows/libs -B "$checks" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -C "$out/prefixes.cmake" -DCMAKE_BUILD_TYPE=Release >"$out/build/checks.log" 2>&1 \
  || { tail -30 "$out/build/checks.log" >&2; exit 1; }
nice -n 19 cmake --build "$checks" -j "$jobs" >>"$out/build/checks.log" 2>&1 \
  || { tail -40 "$out/build/checks.log" >&2; exit 1; }
for exe in "$checks"/*.exe; do
  if $triplet-objdump -p "$exe" | grep -i 'DLL Name' | grep -qiv \
      -e kernel32 -e msvcrt -e ws2_32 -e advapi32 -e crypt32 -e secur32 -e bcrypt -e user32 \
      -e iphlpapi -e shell32 -e ole32 -e normaliz -e wldap32 -e api-ms-win; then
    echo "$(basename "$exe") needs a DLL that is not part of Windows:" >&2
    $triplet-objdump -p "$exe" | grep -i 'DLL Name' >&2
    exit 1
  fi
done

wine=/usr/lib/wine/wine64
if [ -x "$wine" ]; then
  # A fresh prefix whose first Wine process starts inside the namespace, so
  # its wineserver lives and ends there; nothing can leave but loopback.
  winehome=$(mktemp -d)
  trap 'rm -rf "$winehome"' EXIT
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare --net -- env WINEPREFIX="$winehome/prefix" WINEDEBUG=-all WINE="$wine" \
    CHECKS="$checks" bash -c '
      set -euo pipefail
      ip link set lo up
      if ip -o link show | grep -qv ": lo:"; then echo "namespace has more than loopback" >&2; exit 1; fi
      status=0
      for exe in "$CHECKS"/*.exe; do
        if "$WINE" "$exe" >"$exe.out" 2>&1; then
          echo "pass $(basename "$exe")"
        else
          echo "FAIL $(basename "$exe")"; cat "$exe.out"; status=1
        fi
      done
      /usr/lib/wine/wineserver -k || true
      exit $status' || failed+=("a check under Wine")
else
  echo "wine64 missing: checks built, not run" >&2
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'not built or failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
