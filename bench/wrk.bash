# Sourced by the whole-process benchmarks that load a server with wrk. wrk_measure NAME URL ARGS...
# runs wrk with ARGS on the client CPUs and prints "requests/s p99-ms"; a non-2xx answer or a
# socket error is reported on stderr under NAME. better RATE BEST tells whether RATE beats BEST.
# Needs work and cpus.bash.
wrk_measure() {
  local name="$1" url="$2"; shift 2
  on_cpus "$client_cpus" wrk --latency "$@" "$url" > "$work/wrk.out" 2>&1
  local rate p99 errors
  rate=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
  p99=$(awk '$1 == "99%" {v=$2; u=v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
         if (u == "us") v = v / 1000; else if (u == "s") v = v * 1000; print v}' "$work/wrk.out")
  errors=$(awk '/Non-2xx|Socket errors/ {print}' "$work/wrk.out")
  echo "$rate $p99"
  [ -z "$errors" ] || echo "$name: $url: $errors" >&2
}

better() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
