#!/usr/bin/env bash
# Upload benchmark: one 200 MiB manual through POST /api/manuals of the real
# program, next to `cp` of the same file on the same disk, in the same run.
# Prints throughput of both, the program's resident memory before, during
# (sampled) and at its peak, and what serving one small range of the stored
# file read from disk. Runs as root; the program runs in a network namespace
# of its own with only loopback.
#
#   bench/upload/run.sh [path/to/vantiro]   (default: build/vantiro)
#   PERF_OUT=perf.data bench/upload/run.sh  also records a CPU profile of the upload
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../../build/vantiro}")  # a relative path counts from the caller's folder
cd "$here/../.."
size=209715200  # the largest file accepted
ns="vlupload-$$"
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/vantiro-upload.XXXXXX")
app=""
sampler=""

cleanup() {
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null || true
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns"
ip -n "$ns" link set lo up
in_ns() { ip netns exec "$ns" "$@"; }

echo "== preparing a ${size}-byte file in $work"
head -c "$size" /dev/urandom > "$work/manual.bin"
cat "$work/manual.bin" > /dev/null  # both runs read it from the page cache

mkdir -p "$work/home"
ip netns exec "$ns" env -i HOME="$work/home" PATH=/usr/bin:/bin "$bin" --no-browser --port 0 > "$work/out" 2>&1 &
app=$!
for _ in $(seq 100); do grep -q "running at" "$work/out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/.*running at \(http:[^#]*\)#\(.*\)/\1/p' "$work/out")
token=$(sed -n 's/.*running at http:[^#]*#\(.*\)/\1/p' "$work/out")
[ -n "$token" ] || { echo "the program did not start:"; cat "$work/out"; exit 1; }
sleep 1  # let the first scan settle

kib() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
rss_before=$(kib "$app" VmRSS)
hwm_before=$(kib "$app" VmHWM)

# Sample the resident size every 10 ms while the upload runs (no process
# started per sample, so the sampler takes little CPU from the two runs).
( max=0; while [ -e "/proc/$app/status" ]; do
    while read -r k v _; do
      if [ "$k" = "VmRSS:" ] && [ "$v" -gt "$max" ]; then max=$v; echo "$max" > "$work/rss_max"; fi
    done < "/proc/$app/status"
    read -r -t 0.01 <> <(:) || true; done ) &
sampler=$!

echo "== upload through ${url}api/manuals"
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ticks=$(getconf CLK_TCK)
cpu0=$(cpu "$app")
[ -n "${PERF_OUT:-}" ] && { perf record -g -o "$PERF_OUT" -p "$app" 2>/dev/null & perfpid=$!; sleep 0.5; }
t0=$(date +%s.%N)
code=$(in_ns curl -s -o "$work/answer" -w '%{http_code}' -H "X-Token: $token" \
  -F scope=model -F maker=Bench -F "file=@$work/manual.bin;filename=manual.bin" "${url}api/manuals")
t1=$(date +%s.%N)
cpu1=$(cpu "$app")
[ -n "${PERF_OUT:-}" ] && { kill -INT "$perfpid"; wait "$perfpid" || true; }
kill "$sampler" 2>/dev/null || true; wait "$sampler" 2>/dev/null || true; sampler=""
[ "$code" = 200 ] || { echo "upload failed: $code $(cat "$work/answer")"; exit 1; }
rss_during=$(cat "$work/rss_max" 2>/dev/null || echo "$rss_before")
hwm_after=$(kib "$app" VmHWM)
rss_after=$(kib "$app" VmRSS)
id=$(sed -n 's/.*"id":"\([0-9a-f]*\)".*/\1/p' "$work/answer")
stored="$work/home/.config/Tarnwick Scanner/manuals/$id.bin"
cmp -s "$work/manual.bin" "$stored" && same=yes || same=NO

echo "== cp of the same file on the same disk"
t2=$(date +%s.%N)
cp "$work/manual.bin" "$work/copy.bin"
t3=$(date +%s.%N)

echo "== one 100-byte range of the stored manual"
rchar0=$(awk '$1 == "rchar:" {print $2}' "/proc/$app/io")
range=$(in_ns curl -s -o /dev/null -w '%{http_code} %{size_download}' -H "Range: bytes=100000000-100000099" \
  "${url}manual/$id?t=$token")
rchar1=$(awk '$1 == "rchar:" {print $2}' "/proc/$app/io")

awk -v s="$size" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" \
    -v rb="$rss_before" -v rd="$rss_during" -v hb="$hwm_before" -v ha="$hwm_after" -v ra="$rss_after" \
    -v same="$same" -v cpu=$(( (cpu1 - cpu0) * 1000 / ticks )) -v range="$range" -v rc=$((rchar1 - rchar0)) 'BEGIN {
  mib = s / 1048576; up = t1 - t0; cp = t3 - t2
  printf "\n%-34s %12s %12s\n", "", "upload", "cp"
  printf "%-34s %12.2f %12.2f\n", "seconds", up, cp
  printf "%-34s %12.1f %12.1f\n", "MiB/s", mib / up, mib / cp
  printf "%-34s %12.2f\n", "upload time / cp time", up / cp
  printf "%-34s %12.2f\n", "CPU seconds of the program", cpu / 1000
  printf "%-34s %12s\n", "stored file equals the upload", same
  printf "\nresident memory of the program (KiB)\n"
  printf "%-34s %12d\n", "before the upload", rb
  printf "%-34s %12d\n", "highest sample during the upload", rd
  printf "%-34s %12d\n", "after the upload", ra
  printf "%-34s %12d -> %d (+%d)\n", "peak (VmHWM) before -> after", hb, ha, ha - hb
  printf "%-34s %12d\n", "growth of the sampled peak", rd - rb
  printf "\nrange request: status and bytes %s; the program read %d bytes for it (the file is %d)\n", range, rc, s
}'
