#!/usr/bin/env bash
# What the connection accounting costs on GET /api/health: the server's whole stack with and
# without it, under wrk (4 threads, 64 connections), once on kept-alive connections and once with
# a new connection for every request (where the accounting runs per request). Rounds alternate
# between the two servers; the best round of each counts, and the spread of each one's rounds is
# printed beside it as the noise.
# Usage: bench/connection_limits_bench.sh [build-folder]
set -euo pipefail
build="${1:-build}"
app="$build/bench/server_bench_app"
threads="${KORVEL_BENCH_THREADS:-4}"
duration="${KORVEL_BENCH_DURATION:-5s}"
rounds="${KORVEL_BENCH_ROUNDS:-4}"
command -v wrk >/dev/null 2>&1 || { echo "connection_limits_bench: wrk is missing (scripts/install-deps)"; exit 1; }
[ -x "$app" ] || { echo "connection_limits_bench: $app is not built"; exit 1; }

. "$(dirname "$0")/cpus.bash"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start() {
  local mode="$1"
  exec_on_cpus "$server_cpus" "$app" "$threads" 127.0.0.1:0 "$mode" > "$work/$mode.out" 2> "$work/$mode.err" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$mode.out" ] && break; sleep 0.05; done
  local port
  port="$(head -n1 "$work/$mode.out")"
  [ -n "$port" ] || { echo "connection_limits_bench: the bench server did not start"; cat "$work/$mode.err"; exit 1; }
  echo "$port"
}
before_port="$(start no-limits)"
after_port="$(start limits)"

rate() {
  local port="$1"; shift
  on_cpus "$client_cpus" wrk -t4 -c64 -d"$duration" -H "Host: 127.0.0.1:10300" "$@" "http://127.0.0.1:$port/api/health" > "$work/wrk.out" 2>&1
  awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out"
}

declare -A best low
for kind in keep close; do
  for side in before after; do best[$kind-$side]=0; low[$kind-$side]=999999999; done
done
for _ in $(seq "$rounds"); do
  for kind in keep close; do
    extra=()
    [ "$kind" = keep ] || extra=(-H "Connection: close")
    for side in before after; do
      port=$before_port
      [ "$side" = before ] || port=$after_port
      r="$(rate "$port" "${extra[@]}")"
      awk -v a="$r" -v b="${best[$kind-$side]}" 'BEGIN { exit !(a > b) }' && best[$kind-$side]=$r
      awk -v a="$r" -v b="${low[$kind-$side]}" 'BEGIN { exit !(a < b) }' && low[$kind-$side]=$r
    done
  done
done

printf '%-34s %14s %14s %8s\n' "GET /api/health, requests/s" "no accounting" "accounting" "change"
for kind in keep close; do
  label="kept-alive connections"
  [ "$kind" = keep ] || label="a connection per request"
  b=${best[$kind-before]}
  a=${best[$kind-after]}
  change=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%+.1f%%", (a - b) / b * 100 }')
  noise=$(awk -v hi="$b" -v lo="${low[$kind-before]}" 'BEGIN { printf "%.1f%%", (hi - lo) / hi * 100 }')
  printf '%-34s %14.0f %14.0f %8s   (spread of the rounds without accounting: %s)\n' "$label" "$b" "$a" "$change" "$noise"
done
