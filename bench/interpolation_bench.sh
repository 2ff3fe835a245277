#!/usr/bin/env bash
# Frame interpolation in the real player: a 12 s 1280x720 clip at 24 frames per second with
# sound (a sine on the dummy audio device, so the audio clock leads) played on a private Xvfb in
# the player's mini window (480x270: on a software renderer a redraw of the 1280x720 window
# alone takes about 30 ms, which leaves no room for in-between frames), upscaler off, with the generated blend model in the models
# folder (tests/player/rife/make_models.py, Debian's python3-onnx). Prints, per run (frame
# generation off, x2, x3), the presented frames per second that the status reports (fps), as
# the mean and the lowest of the whole-second windows from 3 s to 10 s, the player's last count
# of in-between frames shown (with the last inference time and the late results) and the
# inference size cap it ended with; then the same without sound (the wall clock leads). Aim at x2: at least
# 1.8x the clip's 24 frames per second.
# Then 300 frame-generation toggles on the control socket while it plays at x2: the player's
# resident memory (VmRSS) and address space (VmSize) before and once its thread count is back
# where it was (every worker switched off has ended), twice. Aim: RSS flat within 10 MiB.
# Usage: bench/interpolation_bench.sh [build-folder]. Knobs: KORVEL_BENCH_TOGGLES (300),
# KORVEL_BENCH_TOGGLE_GAP (0.1 s after each off-on pair; 0 piles up hundreds of workers loading
# their models at once).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
here="$(cd "$(dirname "$0")/.." && pwd)"
toggles="${KORVEL_BENCH_TOGGLES:-300}"
gap="${KORVEL_BENCH_TOGGLE_GAP:-0.1}"
work="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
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
ffmpeg -nostdin -v error -y -i "$work/clip.mp4" -an -c copy "$work/silent.mp4"
clip="$work/clip.mp4"

. "$(dirname "$0")/player_socket.bash"  # request, field
threads() { awk '$1 == "Threads:" { print $2 }' "/proc/$1/status"; }
memory() { awk -v k="$2:" '$1 == k { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

start_player() {
  port=$(( 20000 + RANDOM % 20000 ))
  # The frame-generation lines at information level: the count of in-between frames shown with
  # the last inference time and the late results, and each change of the inference size cap.
  SPDLOG_LEVEL="warn,korvel_player::native::framegen=info" \
    "$build/korvel" --player --url "$clip" --ipc "127.0.0.1:$port" --profile off --title bench "$@" \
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
  cap=$(grep -o 'планка инференса [0-9]* → [0-9]*' "$work/player.log" | tail -1 | awk '{ print "cap " $NF }' || true)
  [ -n "$cap" ] && last="${last:+$last; }last $cap"
  stop_player
  printf '%s\n' "${samples[@]}" | awk -v label="$label" -v rife="$last" '
    { sum += $1; n += 1; if (n == 1 || $1 < low) low = $1 }
    END { printf "%-22s %6.1f fps presented (lowest %5.1f; %.2fx of 24)  %s\n", label, sum / n, low, sum / n / 24, rife }'
}

uptime | sed 's/.*load/load/'
echo "-- presented frames per second, 24 fps 1280x720 clip with sound, mini window"
fps_run "frame generation off" --mode pip
fps_run "interpolation x2" --framegen on --fg-mult 2 --mode pip
fps_run "interpolation x3" --framegen on --fg-mult 3 --mode pip
echo "-- the same clip without sound (the wall clock leads)"
clip="$work/silent.mp4"
fps_run "frame generation off" --mode pip
fps_run "interpolation x2" --framegen on --fg-mult 2 --mode pip
fps_run "interpolation x3" --framegen on --fg-mult 3 --mode pip
clip="$work/clip.mp4"

echo "-- $toggles frame-generation toggles at x2 (off, on) while playing"
start_player --framegen on --fg-mult 2 --mode pip
sleep 2
threads0=$(threads "$player")
report=("$(memory "$player" VmRSS) $(memory "$player" VmSize)")
# Two rounds: what the first leaves is what the allocator keeps for threads to come; a leak
# grows again with the second.
for _ in 1 2; do
  for _ in $(seq "$toggles"); do
    request "$port" '{"cmd":"framegen","enabled":false}' >/dev/null
    request "$port" '{"cmd":"framegen","enabled":true}' >/dev/null
    sleep "$gap"
  done
  # The workers switched off end by themselves once their model has loaded or their job is done.
  for _ in $(seq 600); do [ "$(threads "$player")" -le "$threads0" ] && break; sleep 0.1; done
  report+=("$(memory "$player" VmRSS) $(memory "$player" VmSize)")
done
stop_player
printf '%s\n' "${report[@]}" | awk '
  NR == 1 { r = $1; v = $2; printf "start: VmRSS %.1f MiB, VmSize %.1f MiB\n", r, v; next }
  { printf "after %d x %s toggles: VmRSS %.1f MiB (%+.1f), VmSize %.1f MiB (%+.1f)\n", NR - 1, n, $1, $1 - r, $2, $2 - v; r = $1; v = $2 }' n="$toggles"
