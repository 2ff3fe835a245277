#!/usr/bin/env bash
# Plays a 10 s H.264 clip at 24 frames per second (no sound, so both play by the wall clock) in
# real time on a private Xvfb, at 1080p and at 720p: the native player (build/korvel --player,
# upscaler off, its 1280x720 window) beside Debian's mpv (--vo=gpu --hwdec=no, a 1280x720
# window) on the same display and Mesa adapter. Prints, per player and clip: the wall time from
# start to the end of the clip, the CPU time of the whole process (user + system, from bash's
# `time`), and the dropped frames: for the player, the due frames its pick by the clock skipped
# unseen (its exit line "N frames shown, M late ones skipped"); for mpv, its frame-drop-count and
# decoder-frame-drop-count (read by a small script at its shutdown). Both get the same CPUs.
# Aim: the player's CPU time at most 1.2x mpv's, no dropped frames at 720p.
# Usage: bench/playback_bench.sh [build-folder]. Knob: KORVEL_BENCH_SIZES ("1920x1080 1280x720").
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
threads=4
source "$(dirname "$0")/cpus.bash"
work="$(mktemp -d)"
on_cpus "$client_cpus" Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
player=""
trap 'kill $xvfb 2>/dev/null; [ -n "$player" ] && kill "$player" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")" SDL_AUDIODRIVER=dummy TMPDIR="$work" XDG_CONFIG_HOME="$work/config"
TIMEFORMAT='%R %U %S'

sizes="${KORVEL_BENCH_SIZES:-1920x1080 1280x720}"
for size in $sizes; do
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=24" -t 10 -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p "$work/clip-$size.mp4"
done

# One request on the player's control socket: its status line.
state() {
  { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
  printf '{"cmd":"state"}\n' >&3
  local line=""
  IFS= read -r -t 2 line <&3 || true
  exec 3<&-
  printf '%s' "$line"
}
field() { sed -n "s/.*\"$2\":\([^,}]*\).*/\1/p" <<<"$1"; }

# The player until the status says the clip has ended, then "quit"; prints "wall user sys shown late".
korvel_run() {
  local clip="$1" port=$(( 20000 + RANDOM % 20000 )) start line="" ended=""
  start=$(date +%s.%N)
  ( { time on_cpus "$server_cpus" env SPDLOG_LEVEL=info "$build/korvel" --player --url "$clip" \
      --ipc "127.0.0.1:$port" --profile off --title bench 2>"$work/player.log"; } 2>"$work/player.time" ) &
  player=$!
  for _ in $(seq 600); do
    line=$(state "$port" || true)
    if [ "$(field "$line" eof)" = "true" ]; then ended=$(date +%s.%N); break; fi
    sleep 0.05
  done
  [ -n "$ended" ] || { echo "the player did not reach the end: ${line:-no answer}" >&2; tail -5 "$work/player.log" >&2; }
  { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null && printf '{"cmd":"quit"}\n' >&3 && exec 3<&- || true
  wait "$player" || true
  player=""
  local frames
  frames=$(sed -n 's/.* \([0-9]*\) frames shown, \([0-9]*\) late ones skipped.*/\1 \2/p' "$work/player.log" | tail -1)
  read -r _ user sys <"$work/player.time"
  awk -v s="$start" -v e="${ended:-0}" -v u="$user" -v y="$sys" -v f="${frames:-? ?}" \
    'BEGIN { printf "%.2f %.2f %.2f %s", e - s, u, y, f }'
}

cat >"$work/drops.lua" <<'EOF'
local vo, decoder = 0, 0
mp.observe_property("frame-drop-count", "number", function(_, v) if v then vo = v end end)
mp.observe_property("decoder-frame-drop-count", "number", function(_, v) if v then decoder = v end end)
mp.register_event("shutdown", function() io.stderr:write(string.format("mpv-drops %d %d\n", vo, decoder)) end)
EOF

# mpv to the clip's end; prints "wall user sys vo-drops decoder-drops".
mpv_run() {
  local clip="$1"
  { time on_cpus "$server_cpus" mpv --no-config --really-quiet --vo=gpu --gpu-sw --hwdec=no --no-audio \
      --geometry=1280x720 --script="$work/drops.lua" "$clip" 2>"$work/mpv.log"; } 2>"$work/mpv.time" || echo "mpv failed" >&2
  read -r wall user sys <"$work/mpv.time"
  local drops
  drops=$(sed -n 's/^mpv-drops \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$work/mpv.log" | tail -1)
  printf '%s %s %s %s' "$wall" "$user" "$sys" "${drops:-? ?}"
}

have_mpv=1
command -v mpv >/dev/null || { have_mpv=0; echo "mpv is missing: no yardstick"; }
echo "10 s clips at 24 fps (240 frames), 1280x720 windows, CPUs ${server_cpus:-all}; CPU = user + system"
printf '%-6s %-7s %8s %8s %9s\n' clip player "wall s" "CPU s" dropped
for size in $sizes; do
  label="${size#*x}p"
  read -r wall user sys shown late <<<"$(korvel_run "$work/clip-$size.mp4")"
  korvel_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  printf '%-6s %-7s %8s %8s %9s   (%s frames shown)\n' "$label" korvel "$wall" "$korvel_cpu" "$late" "$shown"
  if [ "$have_mpv" = 1 ]; then
    read -r wall user sys vo decoder <<<"$(mpv_run "$work/clip-$size.mp4")"
    mpv_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    printf '%-6s %-7s %8s %8s %9s   (vo %s, decoder %s)\n' "$label" mpv "$wall" "$mpv_cpu" "$(( vo + decoder ))" "$vo" "$decoder"
    awk -v k="$korvel_cpu" -v m="$mpv_cpu" -v l="$label" \
      'BEGIN { if (m > 0) printf "%-6s korvel/mpv CPU %.2fx (aim: at most 1.2x)\n", l, k / m }'
  fi
done
