#!/usr/bin/env bash
# Request rate and p99 latency of the server's stack on GET /api/health, against nginx answering
# a fixed 200 on another port as the yardstick; both on loopback under wrk, 4 threads,
# 64 connections, 10 seconds, three alternating rounds (the best of each counts).
# Usage: bench/server_bench.sh [build-folder]
set -euo pipefail
build="${1:-build}"
app="$build/bench/server_bench_app"
threads="${KORVEL_BENCH_THREADS:-4}"
duration="${KORVEL_BENCH_DURATION:-10s}"
for tool in wrk nginx; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || { echo "server_bench: $tool is missing (scripts/install-deps)"; exit 1; }
done
[ -x "$app" ] || { echo "server_bench: $app is not built"; exit 1; }
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

. "$(dirname "$0")/cpus.bash"

work="$(mktemp -d)"
app_pid=""
nginx_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server under test prints its port once it listens.
exec_on_cpus "$server_cpus" "$app" "$threads" > "$work/app.out" 2> "$work/app.err" &
app_pid=$!
for _ in $(seq 100); do [ -s "$work/app.out" ] && break; sleep 0.05; done
app_port="$(head -n1 "$work/app.out")"
[ -n "$app_port" ] || { echo "server_bench: the bench server did not start"; cat "$work/app.err"; exit 1; }

# nginx with as many workers, on the first free port from a random start.
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
nginx_port=""
for _ in $(seq 20); do
  port=$(( 20000 + RANDOM % 30000 ))
  cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $threads;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  server {
    listen 127.0.0.1:$port;
    location / { default_type application/json; return 200 '{"status":"ok"}'; }
  }
}
CONF
  exec_on_cpus "$server_cpus" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" > /dev/null 2> "$work/nginx/start.err" &
  nginx_pid=$!
  sleep 0.3
  if kill -0 "$nginx_pid" 2>/dev/null; then nginx_port=$port; break; fi
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
done
[ -n "$nginx_port" ] || { echo "server_bench: nginx did not start"; cat "$work/nginx/start.err"; exit 1; }

# wrk's summary: requests per second and the 99th percentile in milliseconds.
measure() {
  local url="$1" host="${2:-}"
  local header=()
  [ -z "$host" ] || header=(-H "Host: $host")
  on_cpus "$client_cpus" wrk -t4 -c64 -d"$duration" --latency "${header[@]}" "$url" > "$work/wrk.out" 2>&1
  local rate p99
  rate=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
  p99=$(awk '$1 == "99%" {v=$2; u=v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
         if (u == "us") v = v / 1000; else if (u == "s") v = v * 1000; print v}' "$work/wrk.out")
  local errors
  errors=$(awk '/Non-2xx|Socket errors/ {print}' "$work/wrk.out")
  echo "$rate $p99"
  [ -z "$errors" ] || echo "server_bench: $url: $errors" >&2
}

# Rounds alternate between the two; the best round of each counts (the machine may be shared).
rounds="${KORVEL_BENCH_ROUNDS:-3}"
korvel_rate=0; korvel_p99=0; nginx_rate=0; nginx_p99=0
for _ in $(seq "$rounds"); do
  # The server's own name, as the page sends it: any other Host is refused.
  read -r rate p99 < <(measure "http://127.0.0.1:$app_port/api/health" "127.0.0.1:10300")
  if awk -v a="$rate" -v b="$korvel_rate" 'BEGIN { exit !(a > b) }'; then korvel_rate=$rate; korvel_p99=$p99; fi
  read -r rate p99 < <(measure "http://127.0.0.1:$nginx_port/")
  if awk -v a="$rate" -v b="$nginx_rate" 'BEGIN { exit !(a > b) }'; then nginx_rate=$rate; nginx_p99=$p99; fi
done
ratio=$(awk -v a="$korvel_rate" -v b="$nginx_rate" 'BEGIN { printf "%.2f", a / b }')

printf '%-28s %12s %10s\n' "" "requests/s" "p99 ms"
printf '%-28s %12.0f %10.3f\n' "korvel GET /api/health" "$korvel_rate" "$korvel_p99"
printf '%-28s %12.0f %10.3f\n' "nginx fixed 200 (yardstick)" "$nginx_rate" "$nginx_p99"
echo "ratio korvel/nginx: $ratio (aim: 0.8 or better, p99 under 5 ms)"
