#!/usr/bin/env bash
# Each upscaler profile on 1280x720 frames of the synthetic pack: the player's GPU chain
# (build/bench/upscaler_chain_bench) beside mpv running the same shader files
# (mpv --vo=gpu --glsl-shaders=...), both on the same private Xvfb display and Mesa adapter.
# Usage: bench/upscaler_bench.sh [build-folder]. Knob: KORVEL_BENCH_FRAMES (48) for mpv.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
frames="${KORVEL_BENCH_FRAMES:-48}"
work="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 2600x1500x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

echo "-- korvel GPU chain"
"$build/bench/upscaler_chain_bench" "$work/shaders"

command -v mpv >/dev/null || { echo "mpv is missing: no yardstick"; exit 0; }
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=24" -t 4 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p "$work/clip.mp4"
# mpv's upscale passes only run when the output is larger than the video (their WHEN lines):
# a 2560x1440 window on a screen that holds it. --gpu-sw lets mpv use Mesa's software adapter.
# A run without shaders is the baseline subtracted from each profile's run.
mpv_run() {
  local start end
  start=$(date +%s.%N)
  mpv --no-config --really-quiet --vo=gpu --gpu-sw --hwdec=no --no-audio --untimed --frames="$frames" \
    --geometry=2560x1440 "$@" "$work/clip.mp4" 2>/dev/null || echo "mpv failed: $*" >&2
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
base=$(mpv_run)
echo "-- mpv --vo=gpu --glsl-shaders (same files, ${frames} frames, untimed; baseline ${base} s subtracted)"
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
for id in performance denoise soft_light balanced quality quality_l denoise_vl animejanai_hd_v3 animejanai_ul; do
  list=""
  for name in ${chains[$id]}; do list="${list:+$list:}$work/shaders/$name.glsl"; done
  took=$(mpv_run --glsl-shaders="$list")
  awk -v id="$id" -v t="$took" -v b="$base" -v f="$frames" 'BEGIN { printf "%-18s %8.1f ms/frame\n", id, (t - b) * 1000 / f }'
done
