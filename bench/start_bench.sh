#!/usr/bin/env bash
# Start of the desktop process: the time from exec to the first 200 of GET /api/health, and the
# shared objects the process has loaded by then; five rounds, each figure and the median. The
# same with a full metadata-cache snapshot in the configuration folder (1,024 entries of 6 KB),
# and with one nine times as long as the cache holds; the three kinds of start alternate.
# It takes the machine-wide lock of port 10300 that the process tests take.
# Usage: bench/start_bench.sh [build-folder]
set -euo pipefail
build="${1:-build}"
app="$(realpath "$build/korvel")"
rounds="${KORVEL_BENCH_ROUNDS:-5}"
[ -x "$app" ] || { echo "start_bench: $app is not built"; exit 1; }
exec 9>/tmp/korvel-port-10300.lock
flock 9
python3 - "$app" "$rounds" <<'PY'
import os, socket, statistics, subprocess, sys, tempfile, time

app, rounds = sys.argv[1], int(sys.argv[2])

def healthy():
    try:
        with socket.create_connection(("127.0.0.1", 10300), timeout=0.2) as s:
            s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:10300\r\nConnection: close\r\n\r\n")
            return s.recv(64).startswith(b"HTTP/1.1 200")
    except OSError:
        return False

def snapshot(entries):
    pad = "x" * 6000
    return "[" + ",".join(
        f'{{"age":0,"k":"catalog::details::{i}","v":{{"description":"{pad}","id":{i},"name":"Title {i}"}}}}'
        for i in range(entries)) + "]"

kinds = [("no snapshot", None), ("full snapshot (1024 x 6 KB)", snapshot(1024)),
         ("snapshot of 9216 x 6 KB", snapshot(9216))]
times = {name: [] for name, _ in kinds}
objects = []
for _ in range(rounds):
    for name, text in kinds:
        with tempfile.TemporaryDirectory() as home:
            if text is not None:
                os.makedirs(os.path.join(home, "korvel"))
                with open(os.path.join(home, "korvel", "meta-cache.json"), "w") as f:
                    f.write(text)
            env = dict(os.environ, XDG_CONFIG_HOME=home, HOME=home, NO_PROXY="*")
            start = time.perf_counter()
            child = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                while not healthy():
                    if child.poll() is not None:
                        sys.exit("start_bench: korvel ended before it answered")
                    time.sleep(0.0005)
                times[name].append((time.perf_counter() - start) * 1000)
                if text is None:
                    with open(f"/proc/{child.pid}/maps") as maps:
                        objects.append(len({line.split()[-1] for line in maps if ".so" in line}))
            finally:
                child.terminate()
                child.wait()
for name, _ in kinds:
    print(f"start to first /api/health 200 (ms), {name}:", " ".join(f"{t:.1f}" for t in times[name]),
          f"median {statistics.median(times[name]):.1f}")
print("shared objects loaded:", " ".join(map(str, objects)))
print("load average:", " ".join(open("/proc/loadavg").read().split()[:3]))
PY
