#!/usr/bin/env bash
# Two figures of the catalogue routes, on loopback under wrk, against catalog_bench_app (the whole
# route table and its layers over a prepared state):
#  1. a cached GET /api/catalog page (24 titles): requests/s and p99 with 4 threads and 64
#     connections, beside GET /api/health through the same stack and nginx serving the same
#     bytes as a file (open_file_cache, sendfile) as the yardsticks; three alternating rounds,
#     the best of each counts;
#  2. the match route's cost per candidate: GET /api/catalog/{id}/match for a new id on every
#     request (its details already cached, so the catalogue is not asked and no match is a cache
#     hit) over one connection, with 1, 8, 32 and 128 hits per search (three searches per match,
#     every hit a distinct site title, so 3 x N are scored); the time per match and its growth per
#     scored hit.
# Usage: bench/catalog_bench.sh [build-folder]
set -euo pipefail
build="${1:-build}"
app="$build/bench/catalog_bench_app"
threads="${KORVEL_BENCH_THREADS:-4}"
duration="${KORVEL_BENCH_DURATION:-10s}"
match_duration="${KORVEL_BENCH_MATCH_DURATION:-4s}"
command -v wrk >/dev/null 2>&1 || { echo "catalog_bench: wrk is missing (scripts/install-deps)"; exit 1; }
[ -x "$app" ] || { echo "catalog_bench: $app is not built"; exit 1; }

. "$(dirname "$0")/cpus.bash"
. "$(dirname "$0")/nginx.bash"
. "$(dirname "$0")/wrk.bash"

work="$(mktemp -d)"
app_pid=""
stop_app() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  app_pid=""
}
trap 'stop_app; stop_nginx; rm -rf "$work"' EXIT

# Starts the app with HITS_PER_SEARCH and PREFILLED_TITLES; sets app_port.
start_app() {
  stop_app
  : > "$work/app.out"
  (exec_on_cpus "$server_cpus" "$app" "$threads" "$1" "$2" > "$work/app.out" 2> "$work/app.err") &
  app_pid=$!
  for _ in $(seq 200); do [ -s "$work/app.out" ] && break; sleep 0.05; done
  app_port="$(head -n1 "$work/app.out")"
  [ -n "$app_port" ] || { echo "catalog_bench: the bench server did not start"; cat "$work/app.err"; exit 1; }
}

# The access rules accept only the server's own Host, whatever port the bench app listens on.
host_header="Host: 127.0.0.1:10300"

# wrk with THREADS, CONNECTIONS and TIME, and a wrk SCRIPT if given: "requests/s p99-ms".
measure() {
  local url="$1" wrk_threads="$2" connections="$3" time="$4" script="${5:-}"
  local args=(-t"$wrk_threads" -c"$connections" -d"$time" -H "$host_header")
  [ -n "$script" ] && args+=(-s "$script")
  wrk_measure catalog_bench "$url" "${args[@]}"
}

# ---- 1. the cached catalogue page ----
start_app 8 16
page="http://127.0.0.1:$app_port/api/catalog?limit=24"
warm=$(curl -s -o /dev/null -w '%{http_code}' -H "$host_header" "$page")
[ "$warm" = 200 ] || { echo "catalog_bench: the first catalogue page answered $warm"; exit 1; }
rounds="${KORVEL_BENCH_ROUNDS:-3}"
curl -s -H "$host_header" "$page" > "$work/page.json"
page_bytes=$(wc -c < "$work/page.json")
# The same bytes served by nginx as a file: the yardstick of the cached page, with nginx's own
# means for serving a small file fast (its descriptor and size kept open between requests, the
# bytes sent by the kernel).
mkdir -p "$work/nginx/www" && cp "$work/page.json" "$work/nginx/www/catalog.json" && chmod a+r "$work/nginx/www/catalog.json"
start_nginx "default_type application/json; sendfile on; tcp_nopush on; open_file_cache max=16 inactive=60s; open_file_cache_valid 60s; open_file_cache_errors on;"
page_rate=0; page_p99=0; health_rate=0; health_p99=0; file_rate=0; file_p99=0
for _ in $(seq "$rounds"); do
  read -r rate p99 < <(measure "$page" 4 64 "$duration")
  if better "$rate" "$page_rate"; then page_rate=$rate; page_p99=$p99; fi
  read -r rate p99 < <(measure "http://127.0.0.1:$app_port/api/health" 4 64 "$duration")
  if better "$rate" "$health_rate"; then health_rate=$rate; health_p99=$p99; fi
  if [ -n "$nginx_port" ]; then
    read -r rate p99 < <(measure "http://127.0.0.1:$nginx_port/catalog.json" 4 64 "$duration")
    if better "$rate" "$file_rate"; then file_rate=$rate; file_p99=$p99; fi
  fi
done
stop_nginx

printf '%-36s %12s %10s\n' "" "requests/s" "p99 ms"
printf '%-36s %12.0f %10.3f\n' "GET /api/catalog, cached ($page_bytes B)" "$page_rate" "$page_p99"
printf '%-36s %12.0f %10.3f\n' "GET /api/health (same stack)" "$health_rate" "$health_p99"
echo "ratio catalog/health: $(awk -v a="$page_rate" -v b="$health_rate" 'BEGIN { printf "%.2f", a / b }')"
if [ -n "$nginx_port" ]; then
  printf '%-36s %12.0f %10.3f\n' "nginx, the same bytes as a file" "$file_rate" "$file_p99"
  echo "ratio catalog/nginx file: $(awk -v a="$page_rate" -v b="$file_rate" 'BEGIN { printf "%.2f", a / b }') (aim: 0.8 or better)"
else
  echo "catalog_bench: nginx is missing: no file yardstick"
fi
echo

# ---- 2. the match route per candidate ----
cat > "$work/match.lua" <<'LUA'
counter = 0
request = function()
  counter = counter + 1
  return wrk.format("GET", "/api/catalog/" .. counter .. "/match")
end
LUA
printf '%-36s %12s %10s %12s\n' "GET /api/catalog/{id}/match" "matches/s" "p99 ms" "us/match"
first_us=""; first_hits=""
for hits in 1 8 32 128; do
  start_app "$hits" 300000
  read -r rate p99 < <(measure "http://127.0.0.1:$app_port" 1 1 "$match_duration" "$work/match.lua")
  us=$(awk -v r="$rate" 'BEGIN { printf "%.1f", 1000000 / r }')
  printf '%-36s %12.0f %10.3f %12s\n' "  $hits hits per search, $(( 3 * hits )) scored" "$rate" "$p99" "$us"
  if [ -z "$first_us" ]; then first_us=$us; first_hits=$hits; fi
  last_us=$us; last_hits=$hits
done
slope=$(awk -v a="$first_us" -v b="$last_us" -v h0="$first_hits" -v h1="$last_hits" \
  'BEGIN { printf "%.2f", (b - a) / (3 * (h1 - h0)) }')
echo "cost per scored candidate: $slope us (one connection, scoring, ranking and the answer's JSON)"
