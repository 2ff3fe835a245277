# Sourced by the whole-process benchmarks: the servers on the first `threads` CPUs and the load
# generator on the next four, so that every run meets the same conditions (no split where the
# machine has too few CPUs or no taskset). Sets server_cpus and client_cpus; without `threads`
# they stay empty and only the two functions below are given.
server_cpus=""
client_cpus=""
if [ -n "${threads:-}" ] && command -v taskset >/dev/null 2>&1 && [ "$(nproc)" -ge $(( threads + 4 )) ]; then
  server_cpus="0-$(( threads - 1 ))"
  client_cpus="$threads-$(( threads + 3 ))"
fi
on_cpus() { local cpus="$1"; shift; if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi; }
# The same in place of the calling (background) shell, so that $! is the program itself.
exec_on_cpus() { local cpus="$1"; shift; if [ -n "$cpus" ]; then exec taskset -c "$cpus" "$@"; else exec "$@"; fi; }
