#!/bin/bash
# The cast media server against nginx on loopback, plain HTTP, on the same 1 GiB file from the
# page cache, fetched the way a renderer plays: an open range from the start, then the file in
# 32 MiB ranges one after another on one connection. Medians of five. Run inside
# scripts/isolated.
#   cast_media_bench.sh BENCH_PROGRAM WORK_FOLDER
set -euo pipefail
bench=$1 dir=$2 nginx_port=18081
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT
mkdir -p "$dir/files"
file=$dir/files/film.mp4
echo "making a 1 GiB file and reading it once, so both servers serve it from the page cache"
dd if=/dev/urandom of="$file" bs=1M count=1024 status=none
cat "$file" >/dev/null

"$bench" "$file" >"$dir/ours.out" 2>"$dir/ours.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^port ' "$dir/ours.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/^port /{print $2}' "$dir/ours.out")
path=$(awk '/^path /{print $2}' "$dir/ours.out")
[[ -n $port ]] || { echo "cast_media_bench: our server did not start" >&2; cat "$dir/ours.err" >&2; exit 1; }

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
  client_body_temp_path $dir/nginx-body;
  proxy_temp_path $dir/nginx-proxy;
  fastcgi_temp_path $dir/nginx-fastcgi;
  uwsgi_temp_path $dir/nginx-uwsgi;
  scgi_temp_path $dir/nginx-scgi;
  server { listen 127.0.0.1:$nginx_port; root $dir/files; }
}
CONF
nginx -p "$dir" -e "$dir/nginx-error.log" -c "$dir/nginx.conf" &
pids+=($!)
ours=http://127.0.0.1:$port$path
theirs=http://127.0.0.1:$nginx_port/film.mp4
for _ in $(seq 100); do curl -s -o /dev/null -r 0-0 "$theirs" 2>/dev/null && break; sleep 0.1; done
[[ $(curl -s -o /dev/null -w '%{http_code}' -r 0-0 "$ours") == 206 ]] || { echo "cast_media_bench: no ranges from ours" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
size=$((1024 * 1048576)) piece=$((32 * 1048576))
# One curl, one connection to each server, every 32 MiB range of the file in turn, each range
# from ours and then from nginx: a moment of load from elsewhere on the machine falls on both
# alike instead of on whichever was running just then.
ranges_config() {
  local at url
  for ((at = 0; at < size; at += piece)); do
    for url in "$ours" "$theirs"; do
      [[ $at == 0 && $url == "$ours" ]] || echo next
      printf 'url = "%s"\nrange = "%d-%d"\noutput = "/dev/null"\nfail\nwrite-out = "%%{url_effective} %%{time_total}\\n"\n' \
        "$url" "$at" "$((at + piece - 1))"
    done
  done
}
# Seconds of ours and of nginx, the sum of their ranges.
ranges_times() { ranges_config | curl -s -K - | awk -v n=":$nginx_port/" 'index($1, n) { b += $2; next } { a += $2 } END { printf "%.3f %.3f\n", a, b }'; }
a=() b=() c=() d=()
for run in 1 2 3 4 5; do
  a+=("$(curl -s --fail -r 0- -o /dev/null -w '%{speed_download}' "$ours")")
  b+=("$(curl -s --fail -r 0- -o /dev/null -w '%{speed_download}' "$theirs")")
  read -r ours_time their_time < <(ranges_times)
  c+=("$ours_time")
  d+=("$their_time")
  echo "run $run: open range ours ${a[-1]} B/s, nginx ${b[-1]} B/s; 32 MiB ranges ours ${c[-1]} s, nginx ${d[-1]} s"
done
awk -v o="$(median "${a[@]}")" -v n="$(median "${b[@]}")" 'BEGIN {
  printf "bench: cast media open range rate: ours %.1f MiB/s, nginx %.1f MiB/s, ratio %.2f\n", o / 1048576, n / 1048576, o / n }'
awk -v o="$(median "${c[@]}")" -v n="$(median "${d[@]}")" 'BEGIN {
  printf "bench: cast media 32 MiB ranges rate: ours %.1f MiB/s, nginx %.1f MiB/s, ratio %.2f\n", 1024 / o, 1024 / n, n / o }'
