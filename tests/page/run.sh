#!/usr/bin/env bash
# Runs the page tests (or, with arguments, any command) inside a fresh network
# namespace with a temporary home folder. Needs root. The namespace has
# loopback and one small lab link: this side is 198.18.0.1/24, and a second
# namespace at 198.18.0.2 runs a plain web server on port 80, already in this
# side's ARP table, so that a quick scan finds one real device.
# The same lab namespace holds the maker's update site at 198.18.0.7
# (update_site.py: HTTPS on 443, its control port on 8080). Inside the test
# namespace only, the update host's name resolves to it (/etc/netns/NS/hosts)
# and a test authority made here signs its certificate and is trusted by the
# system's store (/etc/netns/NS/ssl: `ip netns exec` mounts both over /etc).
# The update host is VANTIRO_UPDATE_HOST, or else the one in the CMake cache
# beside VANTIRO_BIN.
#   VANTIRO_BIN=build/vantiro tests/page/run.sh [node --test ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ns="vp-$$-$RANDOM"
dev="$ns-d"
home=$(mktemp -d)
etc=/etc/netns/$ns
server=""
site=""
cleanup() {
  set +e
  for p in $server $site; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$dev" 2>/dev/null || true
  rm -rf "$home" "$etc"
}
trap cleanup EXIT
update_host=${VANTIRO_UPDATE_HOST:-}
if [ -z "$update_host" ] && [ -n "${VANTIRO_BIN:-}" ]; then
  cache=$(dirname "$(realpath "$VANTIRO_BIN")")/CMakeCache.txt
  update_host=$(sed -n 's/^VANTIRO_UPDATE_HOST:STRING=//p' "$cache" 2>/dev/null || true)
fi
[ -n "$update_host" ] || { echo "run.sh: set VANTIRO_UPDATE_HOST (the build's update host)" >&2; exit 1; }
ip netns add "$ns"
ip netns add "$dev"
ip -n "$ns" link set lo up
ip -n "$dev" link set lo up
ip -n "$ns" link add vpa type veth peer name vpb netns "$dev"
ip -n "$ns" addr add 198.18.0.1/24 dev vpa
ip -n "$dev" addr add 198.18.0.2/24 dev vpb
ip -n "$dev" addr add 198.18.0.7/24 dev vpb
ip -n "$ns" link set vpa up
ip -n "$dev" link set vpb up

mkdir -p "$home/www"
printf '<!doctype html><title>Lab Web Box</title><p>lab device</p>\n' > "$home/www/index.html"
ip netns exec "$dev" /usr/bin/python3 -I -m http.server 80 --bind 198.18.0.2 --directory "$home/www" >/dev/null 2>&1 &
server=$!
# Waits until ADDRESS:PORT takes a connection from the test namespace.
wait_listening() {
  ip netns exec "$ns" /usr/bin/python3 -I -c '
import socket, sys, time
for _ in range(100):
    try:
        socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=1).close()
        break
    except OSError:
        time.sleep(0.05)
else:
    raise SystemExit(sys.argv[3] + " did not start")
' "$@"
}
# The connection also puts the device into the ARP table.
wait_listening 198.18.0.2 80 "lab web server"

# The update site: a test authority, a certificate it signs for the update
# host, and one for the same name signed by an authority nobody trusts. The
# site's certificate names where its authority's (empty) revocation list is,
# on the site's control port, as Windows' check of the chain asks for one.
pki=$home/pki
mkdir -p "$pki"
authority() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$pki/$1.key" -out "$pki/$1.crt" 2>/dev/null
}
server_cert() {
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$update_host" \
    -keyout "$pki/$1.key" -out "$pki/$1.csr" 2>/dev/null
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:FALSE\n%s\n' \
    "$update_host" "crlDistributionPoints=URI:http://198.18.0.7:8080/$2.crl" >"$pki/$1.ext"
  openssl x509 -req -in "$pki/$1.csr" -CA "$pki/$2.crt" -CAkey "$pki/$2.key" -CAcreateserial -days 2 \
    -extfile "$pki/$1.ext" -out "$pki/$1.crt" 2>/dev/null
}
authority ca "Vantiro page tests authority"
authority stranger "Untrusted authority"
server_cert site ca
server_cert forged stranger
: >"$pki/index.txt"
echo 01 >"$pki/crlnumber"
printf '[ca]\ndefault_ca=test\n[test]\ndatabase=%s\ncrlnumber=%s\ndefault_md=sha256\ndefault_crl_days=2\n' \
  "$pki/index.txt" "$pki/crlnumber" >"$pki/ca.cnf"
openssl ca -config "$pki/ca.cnf" -gencrl -keyfile "$pki/ca.key" -cert "$pki/ca.crt" -out "$pki/ca.crl.pem" 2>/dev/null
openssl crl -in "$pki/ca.crl.pem" -outform DER -out "$pki/ca.crl"
printf '{"Version":"9.9.9","Notes":"Faster scans."}\n' >"$pki/latest.json"
ip netns exec "$dev" /usr/bin/python3 -I "$here/update_site.py" 198.18.0.7 8080 "$pki/site.crt" "$pki/site.key" \
  "$pki/forged.crt" "$pki/forged.key" "$pki/latest.json" "$pki/ca.crl" &
site=$!

# What the test namespace sees as /etc/hosts and /etc/ssl: the system's own,
# plus the update host and the test authority.
mkdir -p "$etc/ssl/private"
chmod 700 "$etc/ssl/private"
cp -a /etc/ssl/openssl.cnf /etc/ssl/certs "$etc/ssl/"
cat /etc/ssl/certs/ca-certificates.crt "$pki/ca.crt" >"$etc/ssl/certs/ca-certificates.crt"
{ cat /etc/hosts; printf '198.18.0.7 %s\n' "$update_host"; } >"$etc/hosts"
wait_listening 198.18.0.7 8080 "update site"

cd "$here"
if [ $# -eq 0 ]; then set -- node --test --test-concurrency=2 --test-timeout=180000 ./*.test.mjs; fi
ip netns exec "$ns" env HOME="$home" TMPDIR="$home" LAB_DEVICE=198.18.0.2 LAB_UPDATE_SITE=198.18.0.7:8080 \
  UPDATE_HOST="$update_host" "$@"
