#!/usr/bin/env bash
# The Windows build and its tests, after the Linux suite (.ci/run): installs
# the cross tools, Wine and NSIS (SETUP_WINDOWS=1 scripts/setup.sh),
# cross-builds the libraries once per version (scripts/windows-libs.sh,
# cached in build-win/third_party), builds vantiro.exe and unit_tests.exe
# into build-win, checks that vantiro.exe is a console program importing only
# Windows' own DLLs, makes the installer from it and installs, runs and
# uninstalls it (scripts/package-windows.sh, tests/windows/test_installer.sh),
# runs the unit suite under Wine (CTest, tests/windows/run_unit.sh), the
# process tests against vantiro.exe (tests/windows/run_proc.sh, with the
# Linux build's proc_tests), the page suite against it
# (tests/windows/run_page.sh), and compares what vantiro.exe and the Linux
# program find in one lab (tests/windows/lab_parity.py). The page and lab
# tests need the Linux suite's packages (SETUP_TESTS=1). Every Wine process
# runs in a network namespace of its own. Prints how long each step took.
# JOBS (default: the processors) limits parallel compiles.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
step() { echo "== windows: $1 ($((SECONDS - t0)) s)"; t0=$SECONDS; }
t0=$SECONDS

SETUP_WINDOWS=1 ./scripts/setup.sh
step "setup"
JOBS=$jobs ./scripts/windows-libs.sh build-win/third_party
step "libraries"
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -C build-win/third_party/prefixes.cmake -DCMAKE_BUILD_TYPE=Release -DVANTIRO_TESTS=ON >/dev/null
cmake --build build-win -j "$jobs"
step "build"
system_dlls='^(kernel32|msvcrt|ws2_32|iphlpapi|bcrypt|shell32|ole32|advapi32|crypt32|secur32|user32|normaliz|wldap32|api-ms-win-.*)\.dll$'
# Read whole first: grep -q ending a pipe early would fail it under pipefail.
headers=$(x86_64-w64-mingw32-objdump -p build-win/vantiro.exe)
if sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | grep -Ev "$system_dlls"; then
  echo "vantiro.exe needs the DLLs above, which are not part of Windows" >&2
  exit 1
fi
# A console program: -list prints to the console it was started from.
if ! grep -q 'Subsystem.*(Windows CUI)' <<<"$headers"; then
  echo "vantiro.exe is not a console program" >&2
  exit 1
fi
# The installer, made from this build's vantiro.exe, installs, runs and
# uninstalls under Wine.
setup=$(PKG_REUSE=1 PKG_BUILD_DIR=build-win ./scripts/package-windows.sh | tail -1)
tests/windows/test_installer.sh "$setup" build-win
step "installer"
(cd build-win && ctest --output-on-failure -L unit --timeout 1800)
step "unit tests under Wine"
# proc_tests is a Linux program: it starts vantiro.exe under Wine.
[ -x build/proc_tests ] || cmake --build build --target proc_tests
tests/windows/run_proc.sh build/proc_tests build-win/vantiro.exe
step "process tests under Wine"
# The page suite (Chromium in the namespace of the program) against
# vantiro.exe; the page's CSV export is compared with the Linux CSV writer.
[ -x build/csv_export ] || cmake --build build --target csv_export
tests/windows/run_page.sh build-win/vantiro.exe
step "page tests under Wine"
# The Linux program and vantiro.exe scan one lab in turn and must list the
# same devices with the same facts (needs the lab's peers: SETUP_TESTS=1).
VANTIRO_BIN=build/vantiro VANTIRO_EXE=build-win/vantiro.exe \
  /usr/bin/python3 -I tests/lab/run.py tests/windows/lab_parity.py
step "lab parity with the Linux program"
echo "== windows: all passed"
