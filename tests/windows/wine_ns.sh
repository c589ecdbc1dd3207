# shellcheck shell=bash
# Sourced by the Wine runners, inside a network namespace of their own
# (unshare --net): brings loopback up, refuses a namespace that has more than
# loopback (unless WINE_NS_LAB=1: a lab namespace that the caller made, such
# as the page tests') or is the machine's own, makes a fresh Wine prefix and
# starts its wineserver here, and checks that the wineserver lives in this
# namespace before any Windows program runs. The wineserver is stopped on
# exit (an EXIT trap; a caller that sets its own calls wine_ns_end in it).
# Sets WINE, WINEPREFIX, WINEDEBUG and wine_home (removed at the end).
# wine_ns_template turns the prefix into a template for programs that each
# copy it and start a wineserver of their own.
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
ip link set lo up
if [ -z "${WINE_NS_LAB:-}" ] && ip -o link show | grep -qv ': lo:'; then
  echo "namespace has more than loopback" >&2; exit 1
fi
if [ "$(readlink /proc/self/ns/net)" = "$(readlink /proc/1/ns/net)" ]; then
  echo "not in a network namespace of its own" >&2; exit 1
fi
wine_home=$(mktemp -d)
export WINEPREFIX=$wine_home/prefix WINEDEBUG=${WINEDEBUG:--all}
mkdir -p "$WINEPREFIX"
if [ -n "${WINE_TEMPLATE:-}" ]; then cp -a "$WINE_TEMPLATE"/. "$WINEPREFIX"/; fi
wine_ns_end() {
  "$WINESERVER" -k 2>/dev/null || true
  wait "$wineserver_pid" 2>/dev/null || true
  rm -rf "$wine_home"
}
# Persistent and in the foreground (a child of this shell, so its id is
# known); Wine processes started next connect to it through its socket,
# server-DEVICE-INODE/socket of the prefix (both in hex) in the user's Wine
# folder (/tmp/.wine-UID upstream, wine-XXXXXX in TMPDIR in Debian's build).
"$WINESERVER" -f -p &
wineserver_pid=$!
trap wine_ns_end EXIT
wine_server_dir=server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")
wine_socket=""
for _ in $(seq 200); do
  wine_socket=$(ls /tmp/.wine-"$(id -u)"/"$wine_server_dir"/socket "${TMPDIR:-/tmp}"/wine-*/"$wine_server_dir"/socket \
    2>/dev/null | head -1 || true)
  [ -n "$wine_socket" ] && break
  sleep 0.05
done
[ -n "$wine_socket" ] || { echo "the wineserver did not start ($wine_server_dir)" >&2; exit 1; }
if [ "$(readlink /proc/$wineserver_pid/ns/net)" != "$(readlink /proc/self/ns/net)" ]; then
  echo "the wineserver ($wineserver_pid) is not in this network namespace" >&2; exit 1
fi

# Makes the prefix (its first program) and then ends its wineserver: the
# template must not be in use, as each program copies it and starts its own.
# Moves it to $wine_home/template and sets template.
wine_ns_template() {
  local start=$SECONDS
  "$WINE" cmd /c exit >"$wine_home/boot.log" 2>&1 || { cat "$wine_home/boot.log" >&2; exit 1; }
  "$WINESERVER" -k 2>/dev/null || true
  wait "$wineserver_pid" 2>/dev/null || true
  template=$wine_home/template
  mv "$WINEPREFIX" "$template"
  echo "Wine prefix made in $((SECONDS - start)) s" >&2
}
