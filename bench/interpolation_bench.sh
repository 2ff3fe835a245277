#!/usr/bin/env bash
# Frame interpolation in the real player: a 12 s 1280x720 clip at 24 frames per second with
# sound (a sine on the dummy audio device, so the audio clock leads) played on a private Xvfb in
# the player's 1280x720 window, upscaler off, with the generated blend model in the models
# folder (tests/player/rife/make_models.py, Debian's python3-onnx). Prints, per run (frame
# generation off, x2, x3), the presented frames per second that the status reports (fps), as
# the mean and the lowest of the whole-second windows from 3 s to 10 s, and the status's
# frame-generation line. Aim at x2: at least 1.8x the clip's 24 frames per second.
# Then 300 frame-generation toggles on the control socket while it plays at x2: the player's
# resident memory (VmRSS) and address space (VmSize) before and after. Aim: RSS flat within 10 MiB.
# Usage: bench/interpolation_bench.sh [build-folder]. Knob: KORVEL_BENCH_TOGGLES (300).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
here="$(cd "$(dirname "$0")/.." && pwd)"
toggles="${KORVEL_BENCH_TOGGLES:-300}"
work="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
player=""
trap 'kill $xvfb 2>/dev/null; [ -n "$player" ] && kill "$player" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")" SDL_AUDIODRIVER=dummy TMPDIR="$work" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data"

mkdir -p "$work/models" "$work/data/korvel/models"
/usr/bin/python3 "$here/tests/player/rife/make_models.py" "$work/models"
cp "$work/models/blend.onnx" "$work/data/korvel/models/rife-blend.onnx"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=24" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t 12 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"

# One request on the player's control socket; prints the answer line.
request() {
  { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
  printf '%s\n' "$2" >&3
  local line=""
  IFS= read -r -t 2 line <&3 || true
  exec 3<&-
  printf '%s' "$line"
}
field() { sed -n "s/.*\"$2\":\([^,}]*\).*/\1/p" <<<"$1"; }
memory() { awk -v k="$2:" '$1 == k { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

start_player() {
  port=$(( 20000 + RANDOM % 20000 ))
  "$build/korvel" --player --url "$work/clip.mp4" --ipc "127.0.0.1:$port" --profile off --title bench "$@" \
    2>"$work/player.log" &
  player=$!
  for _ in $(seq 200); do request "$port" '{"cmd":"state"}' >/dev/null && return 0; sleep 0.05; done
  echo "the player did not answer" >&2
  tail -5 "$work/player.log" >&2
  return 1
}
stop_player() {
  request "$port" '{"cmd":"quit"}' >/dev/null || true
  wait "$player" || true
  player=""
}

# Presented fps from 3 s to 10 s of the clip, one reading per whole-second window.
fps_run() {
  local label="$1" line="" samples=() last=""
  shift
  start_player "$@"
  for _ in $(seq 400); do
    line=$(request "$port" '{"cmd":"state"}' || true)
    awk -v t="$(field "$line" time_pos)" 'BEGIN { exit !(t >= 3) }' && break
    sleep 0.05
  done
  for _ in $(seq 7); do
    sleep 1
    line=$(request "$port" '{"cmd":"state"}' || true)
    samples+=("$(field "$line" fps)")
  done
  last=$(grep -o 'framegen: показано [^)]*)' "$work/player.log" | tail -1 || true)
  stop_player
  printf '%s\n' "${samples[@]}" | awk -v label="$label" -v rife="$last" '
    { sum += $1; n += 1; if (n == 1 || $1 < low) low = $1 }
    END { printf "%-22s %6.1f fps presented (lowest %5.1f; %.2fx of 24)  %s\n", label, sum / n, low, sum / n / 24, rife }'
}

uptime | sed 's/.*load/load/'
echo "-- presented frames per second, 24 fps 1280x720 clip with sound, 1280x720 window"
fps_run "frame generation off"
fps_run "interpolation x2" --framegen on --fg-mult 2
fps_run "interpolation x3" --framegen on --fg-mult 3

echo "-- $toggles frame-generation toggles at x2 (off, on) while playing"
start_player --framegen on --fg-mult 2
sleep 2
rss0=$(memory "$player" VmRSS) vm0=$(memory "$player" VmSize)
for _ in $(seq "$toggles"); do
  request "$port" '{"cmd":"framegen","enabled":false}' >/dev/null
  request "$port" '{"cmd":"framegen","enabled":true}' >/dev/null
done
sleep 2
rss1=$(memory "$player" VmRSS) vm1=$(memory "$player" VmSize)
stop_player
awk -v r0="$rss0" -v r1="$rss1" -v v0="$vm0" -v v1="$vm1" 'BEGIN {
  printf "VmRSS %.1f -> %.1f MiB (%+.1f), VmSize %.1f -> %.1f MiB (%+.1f)\n", r0, r1, r1 - r0, v0, v1, v1 - v0 }'
