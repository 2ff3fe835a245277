#!/usr/bin/env bash
# The stream proxy's throughput and added time to first byte. An 800 MB file served by nginx is
# fetched with curl directly and through the running program's "/api/stream/{id}" routes, in
# alternating rounds (the best of each counts); then small requests measure the time to first
# byte both ways (medians). Everything runs in a network namespace of its own: the proxy only
# fetches from public addresses, so nginx listens on 203.0.113.10 there, and nothing leaves the
# machine. The video is registered the way the page gets it, through an episode's sources from
# a site whose API nginx plays.
# Usage: bench/stream_bench.sh [build-folder]
# Eight streams fetched at once are timed the same way, both ways. An nginx `proxy_pass` relay on
# the program's CPUs is timed beside them, in the same rounds, as the yardstick of a relay.
# Knobs: KORVEL_BENCH_ROUNDS (3), KORVEL_BENCH_MB (800), KORVEL_BENCH_TTFB_REQUESTS (50).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
if [ -z "${KORVEL_BENCH_NETNS:-}" ]; then
  exec unshare -rn env KORVEL_BENCH_NETNS=1 NO_PROXY='*' "$self" "$build" \
    || { echo "stream_bench: network namespaces are not allowed here (unshare -rn)"; exit 1; }
fi
rounds="${KORVEL_BENCH_ROUNDS:-3}"
megabytes="${KORVEL_BENCH_MB:-800}"
ttfb_requests="${KORVEL_BENCH_TTFB_REQUESTS:-50}"
korvel="$build/korvel"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$korvel" ] || { echo "stream_bench: $korvel is not built"; exit 1; }
[ -x "$nginx_bin" ] || { echo "stream_bench: nginx is missing (scripts/install-deps)"; exit 1; }
command -v curl >/dev/null || { echo "stream_bench: curl is missing"; exit 1; }

. "$(dirname "$0")/cpus.bash"  # on_cpus, exec_on_cpus
. "$(dirname "$0")/nginx.bash"  # nginx_conf_head
# nginx, the program and curl each on CPUs of their own (where there are enough), so that the
# scheduler's placement of a stream's threads does not decide a run: without it the same build
# moved between 0.2x and 1.3x of curl from round to round.
nginx_cpus=""
korvel_cpus=""
curl_cpus=""
cpus="$(nproc)"
if command -v taskset >/dev/null 2>&1 && [ "$cpus" -ge 12 ]; then
  nginx_cpus="0-1"
  korvel_cpus="2-$(( cpus - 6 ))"
  curl_cpus="$(( cpus - 5 ))-$(( cpus - 1 ))"
fi

ip link set lo up
ip addr add 203.0.113.10/32 dev lo
upstream="http://203.0.113.10:8080"

work="$(mktemp -d)"
korvel_pid=""
nginx_pid=""
relay_pid=""
cleanup() {
  [ -n "$korvel_pid" ] && kill "$korvel_pid" 2>/dev/null && wait "$korvel_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The files: the episode, a small segment for the first-byte times, and the site's answer for
# release 1, whose episode 1 names a stream on the same host.
mkdir -p "$work/www/api/v1/anime/releases" "$work/nginx/logs" "$work/nginx/tmp" "$work/config/korvel"
head -c "$(( megabytes * 1000 * 1000 ))" /dev/urandom > "$work/www/episode.bin"
head -c 1024 /dev/urandom > "$work/www/small.bin"
printf '{"id":1,"episodes":[{"ordinal":1,"hls_720":"%s/index.m3u8"}]}' "$upstream" > "$work/www/api/v1/anime/releases/1"

{ echo "user root;"; nginx_conf_head "$work/nginx" 2 1024; cat <<CONF
  sendfile on;
  default_type application/octet-stream;
  server {
    listen 203.0.113.10:8080;
    root $work/www;
    location /api/ { default_type application/json; }
  }
}
CONF
} > "$work/nginx/nginx.conf"
(exec_on_cpus "$nginx_cpus" "$nginx_bin" -e "$work/nginx/logs/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" > /dev/null 2> "$work/nginx/start.err") &
nginx_pid=$!

# The yardstick relay: nginx passing the same upstream on, on the program's CPUs, with a worker
# per CPU, kept upstream connections, and as much buffer room as the program's relay (2 MiB),
# never spilled to disk.
relay_workers="$(nproc)"
if [ -n "$korvel_cpus" ]; then relay_workers=$(( cpus - 7 )); fi
mkdir -p "$work/relay/logs" "$work/relay/tmp"
{ echo "user root;"; nginx_conf_head "$work/relay" "$relay_workers" 1024; cat <<CONF
  upstream origin { server 203.0.113.10:8080; keepalive 16; }
  server {
    listen 127.0.0.1:8081;
    location / {
      proxy_pass http://origin;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffer_size 64k;
      proxy_buffers 32 64k;
      proxy_busy_buffers_size 1m;
      proxy_max_temp_file_size 0;
    }
  }
}
CONF
} > "$work/relay/nginx.conf"
(exec_on_cpus "$korvel_cpus" "$nginx_bin" -e "$work/relay/logs/error.log" -p "$work/relay" -c "$work/relay/nginx.conf" > /dev/null 2> "$work/relay/start.err") &
relay_pid=$!
relay="http://127.0.0.1:8081"

printf 'extractor = "anilibria"\n' > "$work/config/korvel/config.toml"
printf 'anilibria = "%s"\n' "$upstream" > "$work/config/korvel/endpoints.toml"
(export XDG_CONFIG_HOME="$work/config" HOME="$work" TMPDIR="$work" SPDLOG_LEVEL=warn
 exec_on_cpus "$korvel_cpus" "$korvel" > "$work/korvel.out" 2> "$work/korvel.err") &
korvel_pid=$!

fetch() { on_cpus "$curl_cpus" curl --noproxy '*' -s -o /dev/null -w "$2" "$1"; }
for _ in $(seq 100); do
  fetch "$upstream/small.bin" '%{http_code}' 2>/dev/null | grep -q 200 && break
  sleep 0.05
done
[ "$(fetch "$upstream/small.bin" '%{http_code}' || true)" = 200 ] || { echo "stream_bench: nginx did not start"; cat "$work/nginx/start.err" "$work/nginx/logs/error.log"; exit 1; }
for _ in $(seq 200); do
  fetch http://127.0.0.1:10300/api/health '%{http_code}' 2>/dev/null | grep -q 200 && break
  sleep 0.05
done
[ "$(fetch "$relay/small.bin" '%{http_code}' || true)" = 200 ] || { echo "stream_bench: the nginx relay did not start"; cat "$work/relay/start.err" "$work/relay/logs/error.log"; exit 1; }

sources="$(curl --noproxy '*' -s -w '\n%{http_code}' http://127.0.0.1:10300/api/episode/1:1/sources || true)"
status="${sources##*$'\n'}"
if [ "$status" = 501 ]; then echo "stream_bench: this build has no episode-sources route yet"; exit 1; fi
[ "$status" = 200 ] || { echo "stream_bench: the sources route answered $status: $sources"; cat "$work/korvel.err"; exit 1; }
id="$(printf '%s' "$sources" | sed -n 's/.*"videos":\[{"id":\([0-9]*\).*/\1/p' | head -n1)"
[ -n "$id" ] || { echo "stream_bench: no video id in: $sources"; exit 1; }
via() { printf 'http://127.0.0.1:10300/api/stream/%s/p?u=%s' "$id" "$(printf '%s' "$upstream/$1" | sed 's/:/%3A/g; s|/|%2F|g')"; }

# Processor time of the program's threads so far, in microseconds: all of them, and the relay's
# thread ("korvel-relay"), which receives a lone stream while a connection's thread sends it.
program_cpu() {
  local all=0 relay=0 task ns comm
  for task in /proc/"$korvel_pid"/task/*; do
    read -r ns _ < "$task/schedstat" 2>/dev/null || continue
    read -r comm < "$task/comm" 2>/dev/null || comm=""
    all=$(( all + ns / 1000 ))
    [ "$comm" = korvel-relay ] && relay=$(( relay + ns / 1000 ))
  done
  echo "$all $relay"
}
cpu_proxied_us=0
cpu_relay_us=0

best_direct=""
best_proxied=""
best_relayed=""
worst_ratio=""
round_ratios=""
round_relay_ratios=""
times_direct=""
times_proxied=""
times_relayed=""
# The smaller of two numbers; the second when the first is still empty.
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
for round in $(seq "$rounds"); do
  read -r size_d time_d < <(fetch "$upstream/episode.bin" '%{size_download} %{time_total}\n')
  read -r cpu_all_0 cpu_relay_0 < <(program_cpu)
  read -r size_p time_p < <(fetch "$(via episode.bin)" '%{size_download} %{time_total}\n')
  read -r cpu_all_1 cpu_relay_1 < <(program_cpu)
  cpu_proxied_us=$(( cpu_proxied_us + cpu_all_1 - cpu_all_0 ))
  cpu_relay_us=$(( cpu_relay_us + cpu_relay_1 - cpu_relay_0 ))
  read -r size_r time_r < <(fetch "$relay/episode.bin" '%{size_download} %{time_total}\n')
  [ "$size_p" = "$size_d" ] || { echo "stream_bench: the proxy gave $size_p bytes, not $size_d"; exit 1; }
  [ "$size_r" = "$size_d" ] || { echo "stream_bench: the nginx relay gave $size_r bytes, not $size_d"; exit 1; }
  ratio="$(awk -v d="$time_d" -v p="$time_p" 'BEGIN { print d / p }')"
  relay_ratio="$(awk -v d="$time_d" -v r="$time_r" 'BEGIN { print d / r }')"
  printf 'round %s: direct %.3f s, proxied %.3f s, ratio %.2f; nginx relay %.3f s, ratio %.2f\n' \
    "$round" "$time_d" "$time_p" "$ratio" "$time_r" "$relay_ratio"
  worst_ratio="$(smaller "$worst_ratio" "$ratio")"
  round_ratios="$round_ratios $ratio"
  round_relay_ratios="$round_relay_ratios $relay_ratio"
  times_direct="$times_direct $time_d"
  times_proxied="$times_proxied $time_p"
  times_relayed="$times_relayed $time_r"
  best_direct="$(smaller "$best_direct" "$time_d")"
  best_proxied="$(smaller "$best_proxied" "$time_p")"
  best_relayed="$(smaller "$best_relayed" "$time_r")"
done

# Eight streams at once, as eight players would pull them: the wall time until all have ended,
# then the times the first and the last of them took: a wide spread marks a round whose slow
# streams shared something the others did not (a core, an upstream worker).
eight_at_once() {
  local url="$1" start end i pids=()
  start=$(date +%s.%N)
  for i in $(seq 8); do
    fetch "$url" '%{size_download} %{time_total}\n' > "$work/parallel.$i" &
    pids+=($!)
  done
  wait "${pids[@]}"
  end=$(date +%s.%N)
  for i in $(seq 8); do
    [ "$(cut -d' ' -f1 "$work/parallel.$i")" = "$(( megabytes * 1000 * 1000 ))" ] || { echo "stream_bench: stream $i of 8 was cut short" >&2; exit 1; }
  done
  cat "$work"/parallel.* | sort -g -k2 | awk -v a="$start" -v b="$end" 'NR == 1 { first = $2 } { last = $2 } END { print b - a, first, last }'
}
best_direct8=""
best_proxied8=""
best_relayed8=""
for round in $(seq "$rounds"); do
  # Assigned first, so that a stream cut short ends the script.
  direct8="$(eight_at_once "$upstream/episode.bin")"
  proxied8="$(eight_at_once "$(via episode.bin)")"
  relayed8="$(eight_at_once "$relay/episode.bin")"
  read -r time_d8 first_d8 last_d8 <<< "$direct8"
  read -r time_p8 first_p8 last_p8 <<< "$proxied8"
  read -r time_r8 first_r8 last_r8 <<< "$relayed8"
  printf 'round %s, 8 at once: direct %.3f s, proxied %.3f s, ratio %.2f; nginx relay %.3f s, ratio %.2f (each stream: direct %.2f-%.2f s, proxied %.2f-%.2f s, nginx relay %.2f-%.2f s)\n' \
    "$round" "$time_d8" "$time_p8" "$(awk -v d="$time_d8" -v p="$time_p8" 'BEGIN { print d / p }')" \
    "$time_r8" "$(awk -v d="$time_d8" -v r="$time_r8" 'BEGIN { print d / r }')" \
    "$first_d8" "$last_d8" "$first_p8" "$last_p8" "$first_r8" "$last_r8"
  best_direct8="$(smaller "$best_direct8" "$time_d8")"
  best_proxied8="$(smaller "$best_proxied8" "$time_p8")"
  best_relayed8="$(smaller "$best_relayed8" "$time_r8")"
done

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The rates in MB/s of rounds that took the given times (seconds), the slowest first.
rates() { printf '%s\n' "$@" | sort -gr | awk -v bytes="$(( megabytes * 1000 * 1000 ))" '{ printf " %.0f", bytes / $1 / 1e6 }'; }
median_ttfb() {
  local url="$1"
  for _ in $(seq "$ttfb_requests"); do fetch "$url" '%{time_starttransfer}\n'; done | median
}
ttfb_direct="$(median_ttfb "$upstream/small.bin")"
ttfb_proxied="$(median_ttfb "$(via small.bin)")"
ttfb_relayed="$(median_ttfb "$relay/small.bin")"

awk -v bytes="$(( megabytes * 1000 * 1000 ))" -v d="$best_direct" -v p="$best_proxied" -v r="$best_relayed" \
    -v td="$ttfb_direct" -v tp="$ttfb_proxied" -v tr="$ttfb_relayed" -v d8="$best_direct8" -v p8="$best_proxied8" -v r8="$best_relayed8" \
    -v rounds="$rounds" -v worst="$worst_ratio" -v median="$(printf '%s\n' $round_ratios | median)" \
    -v relay_median="$(printf '%s\n' $round_relay_ratios | median)" -v cpu="$cpu_proxied_us" -v cpu_relay="$cpu_relay_us" \
    -v rates_direct="$(rates $times_direct)" -v rates_proxied="$(rates $times_proxied)" -v rates_relayed="$(rates $times_relayed)" 'BEGIN {
  printf "file: %.0f MB\n", bytes / 1e6
  printf "direct:      %8.1f MB/s\n", bytes / d / 1e6
  printf "proxied:     %8.1f MB/s\n", bytes / p / 1e6
  printf "nginx relay: %8.1f MB/s\n", bytes / r / 1e6
  printf "ratio:   %8.2f best rounds, %.2f the median round, %.2f the worst (proxied / direct; aim: 0.95 or better)\n", d / p, median, worst
  printf "nginx relay ratio: %.2f best rounds, %.2f the median round (nginx relay / direct); proxied / nginx relay %.2f best rounds\n", d / r, relay_median, r / p
  printf "8 at once: direct %.1f MB/s, proxied %.1f MB/s, ratio %.2f (aim: 0.80 or better); nginx relay %.1f MB/s, ratio %.2f; proxied / nginx relay %.2f\n", \
    8 * bytes / d8 / 1e6, 8 * bytes / p8 / 1e6, d8 / p8, 8 * bytes / r8 / 1e6, d8 / r8, r8 / p8
  printf "first byte: direct %.3f ms, proxied %.3f ms, added by the proxy %.3f ms; nginx relay %.3f ms, added %.3f ms (medians)\n", \
    td * 1000, tp * 1000, (tp - td) * 1000, tr * 1000, (tr - td) * 1000
  # The rounds of each side: they tell whether a low worst ratio came from a slow direct round.
  printf "rounds, slowest to fastest (MB/s): direct%s; proxied%s; nginx relay%s\n", rates_direct, rates_proxied, rates_relayed
  mb = bytes / 1e6 * rounds
  printf "program CPU per 100 MB relayed: %.1f ms, of which the relay thread %.1f ms\n", cpu / 1000 / mb * 100, cpu_relay / 1000 / mb * 100
}'
