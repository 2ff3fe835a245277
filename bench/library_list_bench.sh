#!/usr/bin/env bash
# GET /api/library over a library of 100,000 entries (bench/library_bench_app on a real file):
#  1. the time of the whole answer, beside GET /api/library/export of the same rows as the
#     yardstick: the two alternate, three rounds, the median of each counts;
#  2. GET /api/health asked without pause on a connection of its own (another process) while
#     13 lists run one after the other: its slowest and its 99th percentile answer;
#  3. the server's resident memory when idle (before the first list), after the 13 lists, and
#     the growth.
# The server runs on the first four CPUs, the client on the next four (cpus.bash).
# Usage: bench/library_list_bench.sh [build-folder]. Knobs: KORVEL_BENCH_ENTRIES (100000),
# KORVEL_BENCH_ROUNDS (3), KORVEL_BENCH_LISTS (13).
set -euo pipefail
build="${1:-build}"
app="$build/bench/library_bench_app"
threads="${KORVEL_BENCH_THREADS:-4}"
entries="${KORVEL_BENCH_ENTRIES:-100000}"
rounds="${KORVEL_BENCH_ROUNDS:-3}"
lists="${KORVEL_BENCH_LISTS:-13}"
[ -x "$app" ] || { echo "library_list_bench: $app is not built"; exit 1; }

. "$(dirname "$0")/cpus.bash"

work="$(mktemp -d)"
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$app" fill "$work" "$entries"
exec_on_cpus "$server_cpus" "$app" serve "$work" "$threads" > "$work/app.out" 2> "$work/app.err" &
app_pid=$!
for _ in $(seq 200); do [ -s "$work/app.out" ] && break; sleep 0.05; done
app_port="$(head -n1 "$work/app.out")"
[ -n "$app_port" ] || { echo "library_list_bench: the bench server did not start"; cat "$work/app.err"; exit 1; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
on_cpus "$client_cpus" python3 - "$app_port" "$app_pid" "$entries" "$rounds" "$lists" <<'PY'
import http.client, multiprocessing, statistics, sys, time

port, pid, entries, rounds, lists = (int(a) for a in sys.argv[1:])
HOST = {"Host": "127.0.0.1:10300"}

def get(conn, path):
    start = time.perf_counter()
    conn.request("GET", path, headers=HOST)
    answer = conn.getresponse()
    body = answer.read()
    took = (time.perf_counter() - start) * 1000
    if answer.status != 200:
        sys.exit(f"library_list_bench: {path} answered {answer.status}: {body[:200]!r}")
    return took, len(body)

def rss_mb(field="VmRSS"):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0

def poll_health(stop, out):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    times = []
    while not stop.is_set():
        times.append(get(conn, "/api/health")[0])
    out.put(times)

conn = http.client.HTTPConnection("127.0.0.1", port)
get(conn, "/api/health")
time.sleep(0.5)
idle, idle_anon = rss_mb(), rss_mb("RssAnon")

# 1. The list beside the export, alternating.
listed, exported = [], []
for _ in range(rounds):
    took, list_bytes = get(conn, "/api/library")
    listed.append(took)
    took, export_bytes = get(conn, "/api/library/export")
    exported.append(took)

# 2 and 3. Health beside back-to-back lists, then the memory.
stop, out = multiprocessing.Event(), multiprocessing.Queue()
poller = multiprocessing.Process(target=poll_health, args=(stop, out))
poller.start()
time.sleep(0.2)
for _ in range(lists):
    get(conn, "/api/library")
stop.set()
health = sorted(out.get())
poller.join()
time.sleep(0.5)
after, after_anon = rss_mb(), rss_mb("RssAnon")

med_list, med_export = statistics.median(listed), statistics.median(exported)
print(f"{'':44} {'median ms':>10}   rounds")
print(f"{f'GET /api/library ({entries} entries, {list_bytes / 1e6:.1f} MB)':44} {med_list:10.1f}   "
      + " ".join(f"{t:.1f}" for t in listed))
print(f"{f'GET /api/library/export ({export_bytes / 1e6:.1f} MB, yardstick)':44} {med_export:10.1f}   "
      + " ".join(f"{t:.1f}" for t in exported))
print(f"ratio list/export: {med_list / med_export:.2f} (aim: 1.2 or less)")
p99 = health[min(len(health) - 1, int(len(health) * 0.99))]
print(f"GET /api/health during {lists} lists: {len(health)} answers, slowest {health[-1]:.1f} ms, "
      f"p99 {p99:.2f} ms (aim: none over 20 ms)")
print(f"resident memory: idle {idle:.0f} MB, after {lists + rounds * 2} answers {after:.0f} MB, "
      f"growth {after - idle:.0f} MB (aim: within 50 MB); of it anonymous: idle {idle_anon:.0f} MB, "
      f"after {after_anon:.0f} MB")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
