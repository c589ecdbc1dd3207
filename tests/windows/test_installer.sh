#!/usr/bin/env bash
# Installs, runs and uninstalls the Windows installer under Wine, in a
# network namespace of its own with only loopback and a fresh Wine prefix
# whose wineserver starts there (tests/windows/wine_ns.sh):
#  1. a silent install (/S) into the user's own programs folder: the two
#     files, the Start menu shortcut (target and icon), the uninstall entry of
#     the user (HKCU) with each of its values, nothing machine-wide, the
#     installer asking for no administrator (its manifest: asInvoker), and
#     the installed vantiro.exe's version resource and icon;
#  2. the installed program: -h and -list print what the build's vantiro.exe
#     prints; started as the Start menu starts it, it makes its data folder,
#     saves a note there and quits when asked;
#  3. a silent uninstall (the uninstaller of NSIS runs a copy of itself from
#     %TEMP% and returns at once: the test waits for that copy to end):
#     nothing of the program left, the data folder the same, file for file
#     and byte for byte;
#  4. an install into a folder the user chose (/D=, letters beyond ASCII)
#     that already holds a file of the user's: the entry points there, an
#     install over it without /D= goes there again, and the uninstall leaves
#     that folder with the user's file alone.
# Wine grants everything (no UAC): that the install needs no administrator
# is checked through the manifest and the absence of machine-wide writes.
# Prints each check as it passes and how long the run took; fails with the
# check's name and what was seen.
#
# Usage: tests/windows/test_installer.sh SETUP_EXE [WIN_BUILD_DIR]
#   SETUP_EXE      build/vantiro-<version>-setup.exe (scripts/package-windows.sh)
#   WIN_BUILD_DIR  the Windows build whose vantiro.exe and windows/vantiro.ico
#                  the installed program is compared with (default build-win)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  sed -n 's/^# Usage: /usage: /p' "$0" >&2
  exit 2
fi
if [ -z "${VANTIRO_WINE_NS:-}" ]; then
  exec unshare --net -- env VANTIRO_WINE_NS=1 "$0" "$@"
fi
setup=$(realpath "$1")
build=$(realpath "${2:-$root/build-win}")
files=(python3 "$here/windows_files.py")
t0=$SECONDS

fail() { echo "test_installer: FAIL: $*" >&2; exit 1; }
ok() { echo "ok  $*"; }

# What is expected comes from the sources, not from the build.
version=$(sed -n 's/^project(vantiro VERSION \([0-9.]*\)[ )].*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no project(VERSION) in CMakeLists.txt"
[ "$(basename "$setup")" = "vantiro-$version-setup.exe" ] || fail "the installer is named $(basename "$setup"), not vantiro-$version-setup.exe"
version4=$version
while [ "$(tr -cd . <<<"$version4" | wc -c)" -lt 3 ]; do version4+=.0; done
copyright=$(sed -n 's/^ \(Copyright .*rights reserved.*\)$/\1/p' "$root/packaging/copyright")
product="Tarnwick Vantiro"
maker=Tarnwick
for f in "$setup" "$build/vantiro.exe" "$build/windows/vantiro.ico"; do
  [ -f "$f" ] || fail "$f is missing"
done

test_home=$(mktemp -d)
# The shell link that the installer saves into the Start menu would start
# winemenubuilder, which writes menu entries into the Linux user's home:
# switched off, and HOME is a folder of this run anyway.
export HOME=$test_home WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# shellcheck source=wine_ns.sh
. "$here/wine_ns.sh"
trap 'wine_ns_end; rm -rf "$test_home"' EXIT
"$WINE" cmd /c exit >"$wine_home/boot.log" 2>&1 || { cat "$wine_home/boot.log" >&2; fail "Wine did not start"; }
echo "Wine prefix made in $((SECONDS - t0)) s"

# Runs a Windows program quietly; its standard output without carriage returns.
win() { "$WINE" "$@" 2>>"$wine_home/wine.log" | tr -d '\r'; }
winenv() { win cmd /c echo "%$1%"; }
unix() { win winepath -u "$1"; }
local_win=$(winenv LOCALAPPDATA)
appdata_win=$(winenv APPDATA)
temp_win=$(winenv TEMP)
programs_win="$appdata_win\\Microsoft\\Windows\\Start Menu\\Programs"
inst_win="$local_win\\Programs\\$product"
inst=$(unix "$inst_win")
programs=$(unix "$programs_win")
data=$(unix "$appdata_win\\Tarnwick Scanner")
shortcut="$programs/$product.lnk"
key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
machine_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
[ -n "$local_win" ] && [ -d "$(unix "$local_win")" ] || fail "no %LOCALAPPDATA% folder in the prefix ($local_win)"

same_path() { [ "${1,,}" = "${2,,}" ]; }  # Windows paths: case does not count

# Whether a process of this prefix (its WINEPREFIX) runs the uninstaller's
# copy, ~nsuN.tmp\Un.exe in %TEMP%; the other processes are not looked at.
uninstaller_copy_runs() {
  local pid
  for pid in $(pgrep -f '~nsu[0-9A-Za-z]*\.tmp\\Un\.exe' || true); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
      return 0
    fi
  done
  return 1
}

# Uninstalls silently through the entry's QuietUninstallString and waits, at
# most 60 s, for the copy that the uninstaller starts from %TEMP%
# (~nsuN.tmp\Un.exe) to end.
uninstall() {
  local quiet entry
  entry=$(reg_entry)
  quiet=$(reg_value QuietUninstallString)
  [ -n "$quiet" ] || fail "no QuietUninstallString to uninstall with"
  # "C:\...\uninstall.exe" /S: the program, quoted, and the switch.
  local exe_win
  exe_win=$(sed -n 's|^"\([^"]*\)" /S$|\1|p' <<<"$quiet")
  [ -n "$exe_win" ] || fail "QuietUninstallString is not '\"PROGRAM\" /S': $quiet"
  # Not through a pipe: the copy would inherit its end and hold the reader
  # until it ends, which hides the early return this waits for.
  "$WINE" "$(unix "$exe_win")" /S >/dev/null 2>>"$wine_home/wine.log" || fail "the uninstaller ($quiet) ended with status $?"
  local i
  for ((i = 0; i < 600; i++)); do
    uninstaller_copy_runs >/dev/null || return 0
    sleep 0.1
  done
  uninstaller_copy_runs >&2 || true
  fail "the uninstaller's copy in $temp_win still runs after 60 s"
}

reg_query() { win reg query "$@"; }
# The uninstall entry's values as NAME=DATA lines, through a file of `reg
# export` (UTF-16: reg query prints in the console's code page, which has no
# room for every letter); reg_value reads one of them from $entry.
reg_entry() {
  local file=$wine_home/entry.reg
  rm -f "$file"
  win reg export "$key" "Z:${file//\//\\}" /y >/dev/null 2>&1 && [ -f "$file" ] || fail "no uninstall entry $key"
  "${files[@]}" reg "$file"
}
reg_value() { sed -n "s/^$1=//p" <<<"$entry"; }

# The data folder, file by file: path, size and SHA-256.
snapshot() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }

check_installed() {  # $1: the install folder (Windows path), $2: its Unix path
  local dir_win=$1 dir=$2
  [ -d "$dir" ] || fail "no install folder $dir_win"
  local listing
  listing=$(cd "$dir" && ls -A | sort)
  [ "$listing" = $'uninstall.exe\nvantiro.exe' ] || fail "the install folder $dir_win holds: $(tr '\n' ' ' <<<"$listing")"
  ok "install folder $dir_win: vantiro.exe and uninstall.exe"

  [ -f "$shortcut" ] || fail "no Start menu shortcut $programs_win\\$product.lnk"
  local lnk target icon
  lnk=$("${files[@]}" lnk "$shortcut") || fail "the shortcut cannot be read"
  target=$(sed -n 's/^target=//p' <<<"$lnk")
  icon=$(sed -n 's/^icon=//p' <<<"$lnk")
  same_path "$target" "$dir_win\\vantiro.exe" || fail "the shortcut starts '$target', not $dir_win\\vantiro.exe"
  same_path "$icon" "$dir_win\\vantiro.exe,0" || fail "the shortcut's icon is '$icon', not the program's own ($dir_win\\vantiro.exe,0)"
  ok "Start menu shortcut \"$product\": starts and shows $dir_win\\vantiro.exe"

  local quoted_uninstall="\"$dir_win\\uninstall.exe\""
  local -a want=(
    "DisplayName=$product"
    "DisplayVersion=$version"
    "Publisher=$maker"
    "DisplayIcon=$dir_win\\vantiro.exe,0"
    "UninstallString=$quoted_uninstall"
    "QuietUninstallString=$quoted_uninstall /S"
    "InstallLocation=$dir_win"
    "NoModify=0x1"
    "NoRepair=0x1"
  )
  local entry wanted name got
  entry=$(reg_entry)
  for wanted in "${want[@]}"; do
    name=${wanted%%=*}
    got=$(reg_value "$name")
    same_path "$got" "${wanted#*=}" || fail "uninstall entry $key: $name is '$got', not '${wanted#*=}'"
  done
  # In KiB: at least the two files, rounded down.
  local size bytes
  size=$(reg_value EstimatedSize)
  bytes=$(($(stat -c %s "$dir/vantiro.exe") + $(stat -c %s "$dir/uninstall.exe")))
  [[ $size == 0x* ]] && [ $((size)) -ge $((bytes / 1024)) ] && [ $((size)) -le $((bytes / 1024 + 8)) ] ||
    fail "uninstall entry: EstimatedSize is '$size' KiB for $bytes bytes of files"
  ok "uninstall entry $key: ${#want[@]} values and EstimatedSize $((size)) KiB"

  # Per user only: nothing in the machine's list or its programs folder.
  ! reg_query "$machine_key" >/dev/null 2>&1 || fail "the installer wrote the machine-wide entry $machine_key"
  local pf
  for pf in "$(winenv ProgramFiles)" "$(winenv ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs"; do
    [ ! -e "$(unix "$pf")/$product" ] && [ ! -e "$(unix "$pf")/$product.lnk" ] || fail "the installer wrote into $pf"
  done
  ok "nothing machine-wide (HKLM, Program Files, the common Start menu)"
}

# -- The installer itself.
manifest=$("${files[@]}" manifest "$setup") || fail "the installer has no manifest"
grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "the installer's manifest asks for more than the user's rights: $(grep -o 'requestedExecutionLevel[^/]*' <<<"$manifest")"
ok "the installer asks for the user's own rights (asInvoker)"
setup_version=$("${files[@]}" version "$setup") || fail "the installer has no version resource"
grep -qxF "ProductVersion=$version" <<<"$setup_version" && grep -qxF "ProductName=$product" <<<"$setup_version" ||
  fail "the installer's version resource: $setup_version"
ok "the installer's version resource: $product $version"

# -- 1. Install silently.
t=$SECONDS
win "$setup" /S >/dev/null || fail "the installer ended with status $?"
check_installed "$inst_win" "$inst"
exe_version=$("${files[@]}" version "$inst/vantiro.exe") || fail "the installed vantiro.exe has no version resource"
want_version="FILEVERSION $version4
PRODUCTVERSION $version4
CompanyName=$maker
FileDescription=$product
FileVersion=$version
InternalName=vantiro
LegalCopyright=$copyright
OriginalFilename=vantiro.exe
ProductName=$product
ProductVersion=$version"
[ "$exe_version" = "$want_version" ] || fail "the installed vantiro.exe's version resource:
$exe_version
expected:
$want_version"
ok "the installed vantiro.exe carries version $version4 ($product, $maker)"
"${files[@]}" icon "$inst/vantiro.exe" "$build/windows/vantiro.ico" >/dev/null || fail "the installed vantiro.exe's icon is not the build's vantiro.ico"
ok "the installed vantiro.exe carries the icon of vantiro.ico"
echo "installed and checked in $((SECONDS - t)) s"

# -- 2. Run the installed program.
t=$SECONDS
for args in "-h" "-list"; do
  # shellcheck disable=SC2086
  installed=$("$WINE" "$inst/vantiro.exe" $args 2>"$wine_home/installed.err") || fail "installed vantiro.exe $args: status $?"
  # shellcheck disable=SC2086
  built=$("$WINE" "$build/vantiro.exe" $args 2>"$wine_home/built.err") || fail "$build/vantiro.exe $args: status $?"
  [ -n "$installed" ] && [ "$installed" = "$built" ] || fail "installed vantiro.exe $args printed '$installed', the build's '$built'"
  case $args in
    -h) grep -q '^usage: vantiro' <<<"$installed" || fail "-h prints no usage line" ;;
    -list) python3 -c 'import json, sys; assert isinstance(json.load(sys.stdin), list)' <<<"$installed" ||
      fail "-list printed no JSON array: $installed" ;;
  esac
done
ok "the installed vantiro.exe: -h and -list print what the build's prints"

[ ! -e "$data" ] || fail "the data folder exists before the program ran"
"$WINE" "$inst/vantiro.exe" -no-browser >"$wine_home/serve.log" 2>&1 &
serve=$!
for ((i = 0; i < 300; i++)); do
  [ -s "$data/instance.json" ] && break
  kill -0 "$serve" 2>/dev/null || { cat "$wine_home/serve.log" >&2; fail "the installed program ended at start"; }
  sleep 0.1
done
url=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["URL"])' "$data/instance.json") ||
  fail "no instance file in the data folder after 30 s"
port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/#.*|\1|p' <<<"$url")
token=${url#*#}
note='{"Key":"198.18.0.9","Text":"Bühne links: Stagebox 2"}'
curl -sf -o /dev/null -H "X-Token: $token" -H 'Content-Type: application/json' --data-binary "$note" \
  "http://127.0.0.1:$port/api/notes" || fail "the program did not save a note"
curl -sf -o /dev/null -X POST -H "X-Token: $token" "http://127.0.0.1:$port/api/quit" || fail "the program did not take quit"
for ((i = 0; i < 300; i++)); do kill -0 "$serve" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$serve" 2>/dev/null; then kill "$serve"; fail "the program did not end within 30 s of quit"; fi
wait "$serve" || true
grep -q 'Stagebox 2' "$data/library.json" 2>/dev/null || fail "the data folder holds no library.json with the note: $(ls -A "$data")"
# A file of the user's beside what the program wrote.
printf 'kept\r\n' >"$data/mine.txt"
before=$(snapshot "$data")
ok "the installed program made its data folder $appdata_win\\Tarnwick Scanner and saved a note ($((SECONDS - t)) s)"

# -- 3. Uninstall silently.
t=$SECONDS
uninstall
[ ! -e "$inst" ] || fail "the install folder is left: $(ls -A "$inst" | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start menu shortcut is left"
! reg_query "$key" >/dev/null 2>&1 || fail "the uninstall entry $key is left"
[ -d "$(unix "$local_win\\Programs")" ] || fail "the uninstaller removed the user's programs folder itself"
# Nowhere else either: no file named after the program on drive C: and no
# registry key or value naming it, the uninstaller's own copy in %TEMP% aside.
left=$(cd "$WINEPREFIX/drive_c" && find . \( -iname 'vantiro*' -o -iname "*$product*" \) ! -path "./users/*/Temp/~nsu*" | sort)
[ -z "$left" ] || fail "left on drive C: after uninstalling: $left"
for hive in HKCU HKLM; do
  win reg export "$hive" "Z:${wine_home//\//\\}\\$hive.reg" /y >/dev/null 2>&1 || fail "reg export $hive"
  exported=$(iconv -f UTF-16 -t UTF-8 "$wine_home/$hive.reg" | tr -d '\r')
  grep -q '^\[HKEY_[A-Z_]*\\Software\\Microsoft\\Windows\\CurrentVersion\]$' <<<"$exported" ||
    fail "the export of $hive holds no Software\\Microsoft\\Windows\\CurrentVersion key"
  left=$(grep -i -e vantiro -e "$product" <<<"$exported" | grep -v '~nsu' || true)
  [ -z "$left" ] || fail "left in $hive after uninstalling: $left"
done
ok "uninstalled: no install folder, shortcut or uninstall entry left, nothing named after the program on drive C: or in HKCU and HKLM"
[ "$(snapshot "$data")" = "$before" ] || fail "the data folder changed:
$(diff <(echo "$before") <(snapshot "$data"))"
ok "the data folder is untouched ($(grep -c '^f ' <<<"$before") files, same bytes)"
echo "uninstalled and checked in $((SECONDS - t)) s"

# -- 4. A folder of the user's choice that holds a file of the user's.
t=$SECONDS
# No space in it: Wine quotes an argument with a space when it builds the
# command line, and NSIS takes /D= only unquoted (on Windows the user's
# command line reaches it as typed).
chosen_win='C:\Werkzeug\Vantiro-Prüfung'
chosen=$(unix "$chosen_win")
mkdir -p "$chosen"
printf 'mine\r\n' >"$chosen/readme.txt"
# /D= comes last.
win "$setup" /S "/D=$chosen_win" >/dev/null || fail "the installer with /D= ended with status $?"
[ ! -e "$inst" ] || fail "with /D= the installer still wrote $inst_win"
listing=$(cd "$chosen" && ls -A | sort | tr '\n' ' ')
[ "$listing" = "readme.txt uninstall.exe vantiro.exe " ] || fail "the chosen folder holds: $listing"
entry=$(reg_entry)
same_path "$(reg_value InstallLocation)" "$chosen_win" || fail "InstallLocation is '$(reg_value InstallLocation)', not $chosen_win"
same_path "$(reg_value QuietUninstallString)" "\"$chosen_win\\uninstall.exe\" /S" || fail "QuietUninstallString is '$(reg_value QuietUninstallString)'"
ok "install into $chosen_win: the entry points there"
# A new install without /D= goes where the last one went (its InstallLocation).
win "$setup" /S >/dev/null || fail "the installer over an install ended with status $?"
[ ! -e "$inst" ] || fail "installing again without /D= went to $inst_win, not to $chosen_win where the last install is"
listing=$(cd "$chosen" && ls -A | sort | tr '\n' ' ')
[ "$listing" = "readme.txt uninstall.exe vantiro.exe " ] || fail "after installing again, the chosen folder holds: $listing"
ok "installing again without /D= goes to $chosen_win again"
uninstall
listing=$(cd "$chosen" 2>/dev/null && ls -A | tr '\n' ' ') || fail "the uninstaller removed the chosen folder with the user's file in it"
[ "$listing" = "readme.txt " ] || fail "after uninstalling, the chosen folder holds: $listing"
[ ! -e "$shortcut" ] && ! reg_query "$key" >/dev/null 2>&1 || fail "the shortcut or the entry is left after uninstalling from $chosen_win"
[ "$(snapshot "$data")" = "$before" ] || fail "the data folder changed in the second round"
ok "uninstall from $chosen_win: the user's file and folder stay, the rest is gone ($((SECONDS - t)) s)"

echo "test_installer: all passed in $((SECONDS - t0)) s"
