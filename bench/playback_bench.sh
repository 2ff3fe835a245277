#!/usr/bin/env bash
# Plays 10 s H.264 clips with an AAC tone in real time on a private Xvfb: the native player
# (build/korvel --player, upscaler off, its 1280x720 window, sound through SDL's dummy device,
# which paces the audio clock as a sound card would) beside Debian's mpv (--vo=gpu --hwdec=no,
# --ao=null, a 1280x720 window) on the same display and Mesa adapter, both on the same CPUs.
# Prints:
# 1. per clip (24, 30 and 60 fps at 1080p and 720p): frames shown and due frames the pick
#    skipped unseen (the player's exit line "N frames shown, M late ones skipped, P presents"),
#    and mpv's frame drops (frame-drop-count + decoder-frame-drop-count, read at its shutdown).
#    Aim: none skipped at 720p, at most 1% at 1080p.
# 2. CPU-seconds per second while playing and while paused (5 s each, from /proc/PID/stat) of the
#    24 fps clip of each size, for both players. Aim: paused under 0.1, playing at most 1.2x mpv's.
# 3. The audio-video offset of the player: a clip with a white flash and a 1 kHz beep at every
#    whole second; the sound goes through SDL's disk driver into a pipe, read as it is handed to
#    the device, and the picture's centre pixel is read from the X server in a tight loop. Offset
#    = flash on screen minus beep handed over (positive: the picture lags). Aim: under 45 ms.
# Beside each clip's frames, the peak resident memory (VmHWM) of each player on it.
# Usage: bench/playback_bench.sh [build-folder]. Knobs: KORVEL_BENCH_SIZES ("1920x1080 1280x720"),
# KORVEL_BENCH_RATES ("24 30 60"), KORVEL_BENCH_DISPLAY (an X display to use instead of a private
# Xvfb; it must be 1280x720 or larger for the offset's centre pixel to lie in the window).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
threads=4
source "$(dirname "$0")/cpus.bash"
work="$(mktemp -d)"
xvfb=""
player=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; [ -n "$player" ] && kill "$player" 2>/dev/null; rm -rf "$work"' EXIT
if [ -n "${KORVEL_BENCH_DISPLAY:-}" ]; then
  display="$KORVEL_BENCH_DISPLAY"
else
  # The subshell becomes taskset, then Xvfb: $! is the server itself, which the trap ends.
  # -noreset: a server that resets when its last client leaves can lose the next connection.
  ( exec_on_cpus "$client_cpus" Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 ) &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  display=":$(cat "$work/display")"
fi
export DISPLAY="$display" SDL_AUDIODRIVER=dummy TMPDIR="$work" XDG_CONFIG_HOME="$work/config"
mkdir -p -m 700 "$work/run" && export XDG_RUNTIME_DIR="$work/run"

sizes="${KORVEL_BENCH_SIZES:-1920x1080 1280x720}"
rates="${KORVEL_BENCH_RATES:-24 30 60}"
clip() { echo "$work/clip-$1-$2.mp4"; }
for size in $sizes; do
  for rate in $rates; do
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate" -f lavfi \
      -i "sine=frequency=440:sample_rate=48000" -t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac \
      "$(clip "$size" "$rate")"
  done
done

. "$(dirname "$0")/player_socket.bash"  # request, field
# CPU-seconds (user + system) a process has used.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.3f", ($12 + $13) / hz }' "/proc/$1/stat"; }
# Peak resident memory of a live process, MB.
peak_of() { awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }
rate_of() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.3f", (b - a) / s }'; }

# The player on `clip`; $player is its pid, $port its control socket.
start_korvel() {
  port=$(( 20000 + RANDOM % 20000 ))
  ( exec_on_cpus "$server_cpus" env SPDLOG_LEVEL=info "$build/korvel" --player --url "$1" --ipc "127.0.0.1:$port" \
    --profile off --title bench 2>"$work/player.log" ) &
  player=$!  # the player itself: the subshell, taskset and env each exec the next
  for _ in $(seq 600); do request "$port" '{"cmd":"state"}' | grep -q '"running":true' && return 0; sleep 0.05; done
  echo "the player did not start" >&2
  tail -5 "$work/player.log" >&2
  kill "$player" 2>/dev/null || true  # so that stop_korvel's wait returns
}
stop_korvel() {
  request "$port" '{"cmd":"quit"}' >/dev/null || true
  wait "$player" || true
  player=""
}

# To the clip's end; prints "shown skipped peak-MB".
korvel_frames() {
  start_korvel "$1"
  local line="" peak
  for _ in $(seq 600); do
    line=$(request "$port" '{"cmd":"state"}' || true)
    [ "$(field "$line" eof)" = "true" ] && break
    sleep 0.05
  done
  peak=$(peak_of "$player")
  stop_korvel
  echo "$(sed -n 's/.* \([0-9]*\) frames shown, \([0-9]*\) late ones skipped.*/\1 \2/p' "$work/player.log" | tail -1) $peak"
}

cat >"$work/drops.lua" <<'EOF'
local vo, decoder = 0, 0
mp.observe_property("frame-drop-count", "number", function(_, v) if v then vo = v end end)
mp.observe_property("decoder-frame-drop-count", "number", function(_, v) if v then decoder = v end end)
mp.register_event("shutdown", function()
  local peak = 0
  for line in io.lines("/proc/self/status") do
    local kb = line:match("^VmHWM:%s*(%d+)")
    if kb then peak = math.floor(tonumber(kb) / 1024 + 0.5) end
  end
  io.stderr:write(string.format("mpv-drops %d %d %d\n", vo, decoder, peak))
end)
EOF
mpv_args=(--no-config --really-quiet --vo=gpu --gpu-sw --hwdec=no --ao=null --geometry=1280x720)

# To the clip's end; prints "vo-drops decoder-drops peak-MB".
mpv_frames() {
  on_cpus "$server_cpus" mpv "${mpv_args[@]}" --script="$work/drops.lua" "$1" 2>"$work/mpv.log" || echo "mpv failed" >&2
  sed -n 's/^mpv-drops \([0-9]*\) \([0-9]*\) \([0-9]*\)$/\1 \2 \3/p' "$work/mpv.log" | tail -1
}

have_mpv=1
command -v mpv >/dev/null || { have_mpv=0; echo "mpv is missing: no yardstick"; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); CPUs ${server_cpus:-all}"
echo
echo "1. 10 s clips with sound, 1280x720 windows"
printf '%-6s %-4s %8s %8s %8s %10s %10s %10s %7s\n' clip fps shown skipped "skip %" "mpv drops" "peak MB" "mpv MB" ratio
for size in $sizes; do
  for rate in $rates; do
    read -r shown late peak <<<"$(korvel_frames "$(clip "$size" "$rate")")"
    drops="-" mpv_peak="-"
    if [ "$have_mpv" = 1 ]; then
      read -r vo decoder mpv_peak <<<"$(mpv_frames "$(clip "$size" "$rate")")"
      drops=$(( ${vo:-0} + ${decoder:-0} ))
    fi
    printf '%-6s %-4s %8s %8s %8s %10s %10s %10s %7s\n' "${size#*x}p" "$rate" "${shown:-?}" "${late:-?}" \
      "$(awk -v s="${shown:-0}" -v l="${late:-0}" 'BEGIN { if (s + l > 0) printf "%.1f", 100 * l / (s + l); else print "?" }')" \
      "$drops" "${peak:-?}" "${mpv_peak:-?}" \
      "$(awk -v a="${peak:-0}" -v b="${mpv_peak:-0}" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }')"
  done
done
echo "Aim: peak memory at most 1.2x mpv's."

echo
echo "2. CPU-seconds per second, 24 fps with sound (5 s playing, then 5 s paused)"
# Prints "playing paused" of the player on `clip`.
korvel_cpu() {
  start_korvel "$1"
  sleep 1
  local a b c d
  a=$(cpu_of "$player"); sleep 5; b=$(cpu_of "$player")
  request "$port" '{"cmd":"pause"}' >/dev/null
  sleep 1
  c=$(cpu_of "$player"); sleep 5; d=$(cpu_of "$player")
  stop_korvel
  echo "$(rate_of "$a" "$b" 5) $(rate_of "$c" "$d" 5)"
}
mpv_cpu() {
  ( exec_on_cpus "$server_cpus" mpv "${mpv_args[@]}" --input-ipc-server="$work/mpv.sock" "$1" 2>/dev/null ) &
  local mpv_pid=$! a b c d
  sleep 1
  a=$(cpu_of "$mpv_pid"); sleep 5; b=$(cpu_of "$mpv_pid")
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.send(b"{\"command\":[\"set_property\",\"pause\",true]}\n")' "$work/mpv.sock"
  sleep 1
  c=$(cpu_of "$mpv_pid"); sleep 5; d=$(cpu_of "$mpv_pid")
  kill "$mpv_pid" 2>/dev/null; wait "$mpv_pid" 2>/dev/null || true
  echo "$(rate_of "$a" "$b" 5) $(rate_of "$c" "$d" 5)"
}
printf '%-6s %10s %10s %10s %10s %8s\n' clip playing paused "mpv play" "mpv pause" ratio
cpu_rate="$(set -- $rates; echo "$1")"
for size in $sizes; do
  read -r playing paused <<<"$(korvel_cpu "$(clip "$size" "$cpu_rate")")"
  mpv_playing="-" mpv_paused="-"
  [ "$have_mpv" = 1 ] && read -r mpv_playing mpv_paused <<<"$(mpv_cpu "$(clip "$size" "$cpu_rate")")"
  printf '%-6s %10s %10s %10s %10s %8s\n' "${size#*x}p" "$playing" "$paused" "$mpv_playing" "$mpv_paused" \
    "$(awk -v a="$playing" -v b="$mpv_playing" 'BEGIN { if (b + 0 > 0) printf "%.2fx", a / b; else print "-" }')"
done
echo "Aim: paused under 0.1, playing at most 1.2x mpv's."

echo
echo "3. Audio-video offset, 720p 24 fps, a flash and a beep at every whole second"
ffmpeg -nostdin -v error -y -f lavfi \
  -i "color=c=black:size=1280x720:rate=24,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,1),0.08)'" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:samples_per_frame=480,volume=volume='if(lt(mod(t,1),0.04),1,0)':eval=frame" \
  -t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$work/flash.mp4"
mkfifo "$work/sound.pipe"
python3 - "$work/sound.pipe" "$DISPLAY" >"$work/offsets" <<'PY' &
import ctypes, os, struct, sys, threading, time
pipe, display = sys.argv[1], sys.argv[2]
beeps, flashes = [], []
done = threading.Event()

def sound():
    fd = os.open(pipe, os.O_RDONLY)
    rate, quiet = 48000, 0
    while True:
        chunk = os.read(fd, 4096)
        now = time.monotonic()
        if not chunk:
            break
        values = struct.unpack("<%df" % (len(chunk) // 4), chunk[: len(chunk) // 4 * 4])
        for i in range(0, len(values) - 1, 2):
            loud = abs(values[i]) > 0.05
            if loud and quiet > rate // 2:
                beeps.append(now + (i // 2) / rate)
            quiet = 0 if loud else quiet + 1
    done.set()

threading.Thread(target=sound, daemon=True).start()
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XFree.argtypes = [ctypes.c_void_p]
dpy = x.XOpenDisplay(display.encode())
root = x.XDefaultRootWindow(dpy)
lit, since = False, 0.0
while not done.is_set():
    image = x.XGetImage(dpy, root, 640, 360, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
    now = time.monotonic()
    if not image:
        continue
    # XImage: four ints, then the data pointer; one 32-bit pixel, blue first.
    data = ctypes.cast(image + 16, ctypes.POINTER(ctypes.c_void_p))[0]
    blue = ctypes.cast(data, ctypes.POINTER(ctypes.c_ubyte))[0]
    x.XFree(ctypes.c_void_p(data))
    x.XFree(ctypes.c_void_p(image))
    bright = blue > 128
    if bright and not lit and now - since > 0.5:
        flashes.append(now)
        since = now
    lit = bright
offsets = []
for v in flashes:
    a = min(beeps, key=lambda b: abs(b - v), default=None)
    if a is not None and abs(v - a) < 0.4:
        offsets.append((v - a) * 1000)
print(len(beeps), len(flashes), " ".join("%.1f" % o for o in offsets))
PY
probe=$!
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.pipe" start_korvel "$work/flash.mp4"
for _ in $(seq 300); do
  [ "$(field "$(request "$port" '{"cmd":"state"}' || true)" eof)" = "true" ] && break
  sleep 0.05
done
stop_korvel
wait "$probe" || true
read -r beeps flashes offsets <"$work/offsets" || true
echo "beeps heard ${beeps:-0}, flashes seen ${flashes:-0}; offsets in ms (picture minus sound): ${offsets:-none}"
[ -n "${offsets:-}" ] && awk -v list="$offsets" 'BEGIN { n = split(list, o, " "); s = 0; m = 0;
  for (i = 1; i <= n; i++) { s += o[i]; if ((o[i] < 0 ? -o[i] : o[i]) > m) m = (o[i] < 0 ? -o[i] : o[i]) }
  printf "mean %.1f ms, largest %.1f ms (aim: under 45 ms)\n", s / n, m }'
