#!/bin/bash
# The web file server against nginx on loopback, plain HTTP, in one run on the same files:
# a 1 GiB download (ratio of rates), a 1 GiB upload in the browsers' chunks against one PUT that
# nginx stores (ratio of rates), and the JSON listing of a folder of 100,000 files against
# `ls -f` on it (times). Medians of three. Then the server's resident memory after 20 rounds of
# a 1 GiB download and two listings, against its memory once it started. Run inside
# scripts/isolated.
#   web_server_bench.sh BENCH_PROGRAM WORK_FOLDER
set -euo pipefail
bench=$1 dir=$2 nginx_port=18080
home=$dir/home
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT
mkdir -p "$home/flat" "$home/flat10k" "$home/incoming" "$dir/journal" "$dir/nginx-put" "$dir/chunks"
chmod 700 "$dir/journal"

echo "making a 1 GiB file, its 8 MiB chunks and a folder of 100,000 files"
dd if=/dev/urandom of="$home/big.bin" bs=1M count=1024 status=none
(cd "$dir/chunks" && split -b 8M -d -a 3 "$home/big.bin" chunk.)
(cd "$home/flat" && seq -f 'file%06g.txt' 1 100000 | xargs touch)
(cd "$home/flat10k" && seq -f 'file%05g.txt' 1 10000 | xargs touch)
cat "$home/big.bin" >/dev/null
sync

HOME=$home "$bench" "$dir/journal" >"$dir/ours.out" 2>"$dir/ours.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^port ' "$dir/ours.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/^port /{print $2}' "$dir/ours.out")
[[ -n $port ]] || { echo "web_server_bench: our server did not start" >&2; cat "$dir/ours.err" >&2; exit 1; }
ours=http://127.0.0.1:$port
# A browser's way in: ask once (the program allows every browser), then pick up the token.
jar=$dir/cookies
curl -s -c "$jar" -H 'Accept: text/html' -o /dev/null "$ours/"
sleep 0.5
curl -s -b "$jar" -c "$jar" -o /dev/null "$ours/_velk/state"
grep -q parvolan_web "$jar" || { echo "web_server_bench: no token" >&2; exit 1; }
server_pid=${pids[0]}
rss_mib() { awk '/^VmRSS:/{ printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"; }
rss_start=$(rss_mib)

cat >"$dir/nginx.conf" <<CONF
user root;
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_max_body_size 0;
  client_body_temp_path $dir/nginx-body;
  proxy_temp_path $dir/nginx-proxy;
  fastcgi_temp_path $dir/nginx-fastcgi;
  uwsgi_temp_path $dir/nginx-uwsgi;
  scgi_temp_path $dir/nginx-scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $home;
    location /put/ { root $dir/nginx-put; dav_methods PUT; create_full_put_path on; }
  }
}
CONF
nginx -p "$dir" -e "$dir/nginx-error.log" -c "$dir/nginx.conf" &
pids+=($!)
theirs=http://127.0.0.1:$nginx_port
for _ in $(seq 100); do curl -s -o /dev/null "$theirs/big.bin" -r 0-0 2>/dev/null && break; sleep 0.1; done

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
now() { date +%s.%N; }

# Download: the same file, each server three times, alternately.
a=() b=()
for run in 1 2 3; do
  a+=("$(curl -s --fail -b "$jar" -o /dev/null -w '%{speed_download}' "$ours/download?file=$home/big.bin")")
  b+=("$(curl -s --fail -o /dev/null -w '%{speed_download}' "$theirs/big.bin")")
  echo "download run $run: ours ${a[-1]} B/s, nginx ${b[-1]} B/s"
done
awk -v o="$(median "${a[@]}")" -v n="$(median "${b[@]}")" 'BEGIN {
  printf "bench: web download 1 GiB rate: ours %.1f MiB/s, nginx %.1f MiB/s, ratio %.2f\n", o / 1048576, n / 1048576, o / n }'

# Upload: ours takes the browsers' 8 MiB chunks on one kept-alive connection and assembles the
# file; nginx stores one PUT of the whole body. Both end with the file on disk.
chunks=("$dir"/chunks/chunk.*)
total=${#chunks[@]}
a=() b=()
for run in 1 2 3; do
  args=()
  for i in "${!chunks[@]}"; do
    ((i > 0)) && args+=(--next)
    args+=(-s --fail -b "$jar" -o /dev/null -H "Origin: $ours"
           -F "path=$home/incoming" -F "uploadId=bench-$run" -F "chunkIndex=$i" -F "totalChunks=$total"
           -F "file=@${chunks[$i]};filename=up-$run.bin" "$ours/upload-chunk")
  done
  start=$(now)
  curl "${args[@]}"
  sync "$home/incoming/up-$run.bin"
  end=$(now)
  a+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", 1073741824 / (e - s) }')")
  [[ $(stat -c %s "$home/incoming/up-$run.bin") == 1073741824 ]] || { echo "web_server_bench: upload incomplete" >&2; exit 1; }
  rm -f "$home/incoming/up-$run.bin"
  start=$(now)
  curl -s --fail -T "$home/big.bin" -o /dev/null "$theirs/put/up-$run.bin"
  sync "$dir/nginx-put/put/up-$run.bin"
  end=$(now)
  b+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", 1073741824 / (e - s) }')")
  rm -f "$dir/nginx-put/put/up-$run.bin"
  echo "upload run $run: ours ${a[-1]} B/s, nginx ${b[-1]} B/s"
done
awk -v o="$(median "${a[@]}")" -v n="$(median "${b[@]}")" 'BEGIN {
  printf "bench: web upload 1 GiB rate: ours %.1f MiB/s, nginx %.1f MiB/s, ratio %.2f\n", o / 1048576, n / 1048576, o / n }'

# Listing: the folder's JSON through the server against the names alone from ls -f.
a=() b=()
for run in 1 2 3; do
  start=$(now)
  curl -s --fail -b "$jar" -o "$dir/listing.json" "$ours/files?path=$home/flat"
  end=$(now)
  a+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", (e - s) * 1000 }')")
  start=$(now)
  ls -f "$home/flat" >/dev/null
  end=$(now)
  b+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", (e - s) * 1000 }')")
done
echo "listing answer: $(stat -c %s "$dir/listing.json") bytes, $(grep -o '"name"' "$dir/listing.json" | wc -l) entries, $(grep -o '"truncated":[a-z]*' "$dir/listing.json")"
awk -v o="$(median "${a[@]}")" -v n="$(median "${b[@]}")" 'BEGIN {
  printf "bench: web listing 100000 files time: ours %.1f ms, ls -f %.1f ms, ratio %.2f\n", o, n, o / n }'

# Memory: rounds of what a browser does most (a 1 GiB download, two folder listings); the server
# should hand back what a round took, not grow with every round.
rounds=20
for round in $(seq "$rounds"); do
  curl -s --fail -b "$jar" -o /dev/null "$ours/download?file=$home/big.bin"
  curl -s --fail -b "$jar" -o /dev/null "$ours/files?path=$home/flat10k"
  curl -s --fail -b "$jar" -o /dev/null "$ours/files?path=$home/flat"
  ((round == 1)) && rss_first=$(rss_mib)
done
rss_end=$(rss_mib)
echo "server memory: at start $rss_start MiB, after round 1 $rss_first MiB, after round $rounds $rss_end MiB"
awk -v o="$rss_end" -v s="$rss_start" -v r="$rounds" 'BEGIN {
  printf "bench: web server memory after %d rounds: ours %.1f MiB, at start %.1f MiB, ratio %.2f\n", r, o, s, o / s }'
