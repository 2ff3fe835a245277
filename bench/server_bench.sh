#!/usr/bin/env bash
# Request rate and p99 latency of the server's stack on GET /api/health, against nginx answering
# a fixed 200 with the same body (the bytes the bench server's health answer holds) on another
# port as the yardstick; both on loopback under wrk, 4 threads, 64 connections, 10 seconds,
# three alternating rounds (the best of each counts).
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

. "$(dirname "$0")/cpus.bash"
. "$(dirname "$0")/nginx.bash"
. "$(dirname "$0")/wrk.bash"

work="$(mktemp -d)"
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT

# The server under test prints its port once it listens.
exec_on_cpus "$server_cpus" "$app" "$threads" > "$work/app.out" 2> "$work/app.err" &
app_pid=$!
for _ in $(seq 100); do [ -s "$work/app.out" ] && break; sleep 0.05; done
app_port="$(head -n1 "$work/app.out")"
[ -n "$app_port" ] || { echo "server_bench: the bench server did not start"; cat "$work/app.err"; exit 1; }

# nginx with as many workers, answering a fixed 200 with the health answer's own bytes, so that
# both sides send the same body.
health_body="$(curl -s -H "Host: 127.0.0.1:10300" "http://127.0.0.1:$app_port/api/health")"
case "$health_body" in
  "{"*"}") ;;
  *) echo "server_bench: the health answer is no JSON object: $health_body"; exit 1 ;;
esac
case "$health_body" in
  *"'"*|*'$'*|*'\'*) echo "server_bench: the health answer cannot stand in an nginx return: $health_body"; exit 1 ;;
esac
start_nginx "default_type application/json; return 200 '$health_body';"
[ -n "$nginx_port" ] || { echo "server_bench: nginx did not start"; cat "$work/nginx/start.err"; exit 1; }

# Rounds alternate between the two; the best round of each counts (the machine may be shared).
rounds="${KORVEL_BENCH_ROUNDS:-3}"
korvel_rate=0; korvel_p99=0; nginx_rate=0; nginx_p99=0
for _ in $(seq "$rounds"); do
  # The server's own name, as the page sends it: any other Host is refused.
  read -r rate p99 < <(wrk_measure server_bench "http://127.0.0.1:$app_port/api/health" -t4 -c64 -d"$duration" -H "Host: 127.0.0.1:10300")
  if better "$rate" "$korvel_rate"; then korvel_rate=$rate; korvel_p99=$p99; fi
  read -r rate p99 < <(wrk_measure server_bench "http://127.0.0.1:$nginx_port/" -t4 -c64 -d"$duration")
  if better "$rate" "$nginx_rate"; then nginx_rate=$rate; nginx_p99=$p99; fi
done
ratio=$(awk -v a="$korvel_rate" -v b="$nginx_rate" 'BEGIN { printf "%.2f", a / b }')

body_bytes=${#health_body}
nginx_bytes=$(curl -s "http://127.0.0.1:$nginx_port/" | wc -c)
printf '%-36s %12s %10s\n' "" "requests/s" "p99 ms"
printf '%-36s %12.0f %10.3f\n' "korvel GET /api/health ($body_bytes B)" "$korvel_rate" "$korvel_p99"
printf '%-36s %12.0f %10.3f\n' "nginx fixed 200 ($nginx_bytes B, yardstick)" "$nginx_rate" "$nginx_p99"
echo "ratio korvel/nginx: $ratio (aim: 0.8 or better, p99 under 5 ms)"
