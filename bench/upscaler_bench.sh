#!/usr/bin/env bash
# Each upscaler profile on 1280x720 frames of the synthetic pack: the player's GPU chain
# (build/bench/upscaler_chain_bench) beside mpv running the same shader files
# (mpv --vo=gpu --glsl-shaders=...), both on the same private Xvfb display and Mesa adapter, both
# pinned to the same CPUs (the first four, as cpus.bash gives the servers). The two run in turn
# for each profile, and the rounds repeat the whole turn, so that a change in the machine's load
# meets both sides alike; each figure is the median of its rounds.
# Usage: bench/upscaler_bench.sh [build-folder]. Knobs: KORVEL_BENCH_FRAMES (48) for mpv,
# KORVEL_BENCH_ROUNDS (3), KORVEL_BENCH_PROFILES (every profile; the heavy ones take minutes a
# round on a software adapter).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
frames="${KORVEL_BENCH_FRAMES:-48}"
rounds="${KORVEL_BENCH_ROUNDS:-3}"
threads=4
. "$(dirname "$0")/cpus.bash"
work="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 2600x1500x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

profiles="${KORVEL_BENCH_PROFILES:-performance denoise soft_light balanced quality quality_l denoise_vl animejanai_hd_v3 animejanai_ul}"
# Writes the pack for mpv and names the adapter.
on_cpus "$server_cpus" "$build/bench/upscaler_chain_bench" "$work/shaders" none

have_mpv=1
command -v mpv >/dev/null || { echo "mpv is missing: no yardstick"; have_mpv=0; }
if [ "$have_mpv" = 1 ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=24" -t 4 -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p "$work/clip.mp4"
fi
# mpv's upscale passes only run when the output is larger than the video (their WHEN lines):
# a 2560x1440 window on a screen that holds it. --gpu-sw lets mpv use Mesa's software adapter.
# A run without shaders is the baseline subtracted from each profile's run (taken in every round).
mpv_run() {
  local start end
  start=$(date +%s.%N)
  on_cpus "$server_cpus" mpv --no-config --really-quiet --vo=gpu --gpu-sw --hwdec=no --no-audio --untimed \
    --frames="$frames" --geometry=2560x1440 "$@" "$work/clip.mp4" 2>/dev/null || echo "mpv failed: $*" >&2
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
declare -A chains=(
  [performance]="Anime4K_Upscale_CNN_x2_S" [denoise]="Anime4K_Upscale_Denoise_CNN_x2_S"
  [soft_light]="Anime4K_Restore_CNN_Soft_M Anime4K_Upscale_CNN_x2_M"
  [balanced]="Anime4K_Restore_CNN_S Anime4K_Upscale_CNN_x2_M"
  [quality]="Anime4K_Restore_CNN_M Anime4K_Upscale_CNN_x2_M"
  [quality_l]="Anime4K_Restore_CNN_L Anime4K_Upscale_CNN_x2_L"
  [denoise_vl]="Anime4K_Restore_CNN_VL Anime4K_Upscale_Denoise_CNN_x2_VL"
  [animejanai_hd_v3]="Anime4K_Restore_CNN_VL Anime4K_Upscale_CNN_x2_VL"
  [animejanai_ul]="Anime4K_Restore_CNN_UL Anime4K_Upscale_CNN_x2_UL"
)

# One line per profile and round in $work/figures: "id korvel-ms mpv-ms".
: > "$work/figures"
for round in $(seq "$rounds"); do
  base=""
  [ "$have_mpv" = 1 ] && base=$(mpv_run)
  for id in $profiles; do
    korvel=$(on_cpus "$server_cpus" "$build/bench/upscaler_chain_bench" "$work/shaders" "$id" |
      awk -v id="$id" '$1 == id { for (i = 2; i <= NF; ++i) if ($(i + 1) == "ms/frame") print $i }')
    mpv="-"
    if [ "$have_mpv" = 1 ]; then
      list=""
      for name in ${chains[$id]}; do list="${list:+$list:}$work/shaders/$name.glsl"; done
      took=$(mpv_run --glsl-shaders="$list")
      mpv=$(awk -v t="$took" -v b="$base" -v f="$frames" 'BEGIN { printf "%.1f", (t - b) * 1000 / f }')
    fi
    echo "$id ${korvel:--} $mpv" >> "$work/figures"
  done
  echo "round $round of $rounds done (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "-- ms per 1280x720 frame, median of $rounds interleaved rounds, CPUs ${server_cpus:-all}" \
  "(mpv: --vo=gpu --glsl-shaders, the same files, $frames frames untimed, its no-shader run subtracted)"
printf '%-18s %10s %10s %8s\n' "profile" "korvel" "mpv" "ratio"
for id in $profiles; do
  k=$(awk -v id="$id" '$1 == id && $2 != "-" { print $2 }' "$work/figures" | median)
  m=$(awk -v id="$id" '$1 == id && $3 != "-" { print $3 }' "$work/figures" | median)
  ratio=$(awk -v k="$k" -v m="$m" 'BEGIN { if (k == "-" || m == "-" || m <= 0) print "-"; else printf "%.2fx", k / m }')
  printf '%-18s %10s %10s %8s\n' "$id" "$k" "$m" "$ratio"
done
