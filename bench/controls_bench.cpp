// The on-screen controls' cost per redraw at 720p and 1080p windows (factor 2 as on a plain
// adapter, and 720p at factor 3 as on a discrete one): painting the whole overlay (what every frame would cost without the cache),
// the cached frame that only compares what it shows, and the CPU side of a whole redraw's layers
// with a subtitle cue and the controls visible, steady (time advancing at 60 frames per second,
// so the picture changes once a second) and changing every frame (the cursor moving between
// buttons and a new cue).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "player/native/ui/controls_cache.hpp"
#include "player/native/ui/controls_draw.hpp"
#include "player/native/ui/layers.hpp"

namespace {

namespace ui = korvel_player::native::ui;

const ui::UiFont& font() {
  static ui::UiFont face = std::move(*ui::UiFont::builtin());
  return face;
}

struct Window {
  std::uint32_t w, h;
  const char* adapter;
};
// Plain adapters draw both sizes at factor 2; a discrete one draws 720p at factor 3.
const Window windows[] = {{1280, 720, "llvmpipe"}, {1920, 1080, "llvmpipe"}, {1280, 720, "NVIDIA GeForce"}};

ui::OverlayState overlay_state(Window win) {
  ui::OverlayState s;
  s.width = win.w;
  s.height = win.h;
  s.title = "Провожающая в последний путь Фрирен — 12 серия";
  s.duration = 1440;
  s.position = 300;
  s.volume = 0.8f;
  s.profile = "balanced";
  s.framegen_enabled = true;
  s.framegen_status = "RIFE: модель найдена";
  s.cursor_x = win.w / 2.0;
  s.cursor_y = win.h / 2.0;
  return s;
}

std::uint32_t factor_of(Window win) { return ui::supersampling_factor(win.adapter, win.w, win.h); }

void label(benchmark::State& state, Window win) {
  std::uint32_t f = factor_of(win);
  state.SetLabel(std::to_string(win.w) + "x" + std::to_string(win.h) + " window, factor " + std::to_string(f) +
                 ", layer " + std::to_string(ui::layer_side(f, win.w)) + "x" + std::to_string(ui::layer_side(f, win.h)));
}

void BM_ControlsUncached(benchmark::State& state) {
  Window win = windows[state.range(0)];
  std::uint32_t f = factor_of(win);
  ui::OverlayState s = overlay_state(win);
  std::vector<std::uint8_t> pixels;
  for (auto _ : state) {
    pixels.assign(std::size_t{ui::layer_side(f, win.w)} * ui::layer_side(f, win.h) * 4, 0);
    ui::draw_overlay_ui(font(), s, pixels.data(), pixels.size(), f);
    benchmark::DoNotOptimize(pixels.data());
  }
  label(state, win);
}

void BM_ControlsCached(benchmark::State& state) {
  Window win = windows[state.range(0)];
  ui::OverlayState s = overlay_state(win);
  ui::ControlsLayer layer;
  ui::update_controls_layer(font(), s, factor_of(win), layer);
  for (auto _ : state) benchmark::DoNotOptimize(ui::update_controls_layer(font(), s, factor_of(win), layer));
  label(state, win);
}

// Both CPU layers of one redraw: the subtitle cue and the controls.
void RedrawCpu(benchmark::State& state, bool changing) {
  Window win = windows[state.range(0)];
  std::uint32_t f = factor_of(win);
  std::uint32_t lw = ui::layer_side(f, win.w), lh = ui::layer_side(f, win.h);
  ui::DisplayRect rect{0, 0, static_cast<float>(win.w), static_cast<float>(win.h)};
  std::vector<std::string> lines = {"Не думал, что мы снова встретимся здесь,", "на краю света, где кончается дорога."};
  ui::OverlayState s = overlay_state(win);
  ui::SubtitleLayer subtitle;
  ui::ControlsLayer controls;
  int frame = 0;
  for (auto _ : state) {
    ++frame;
    s.position += 1.0 / 60;
    if (changing) {
      lines[1].back() = (frame & 1) ? '.' : '!';
      s.cursor_x = (frame & 1) ? 144 : 180;  // between -5s and +5s
      s.cursor_y = win.h - 28.0;
    }
    benchmark::DoNotOptimize(ui::draw_subtitle_layer(&font(), lines, lw, lh, f, rect, subtitle));
    benchmark::DoNotOptimize(ui::update_controls_layer(font(), s, f, controls));
  }
  label(state, win);
}
void BM_RedrawCpuSteady(benchmark::State& state) { RedrawCpu(state, false); }
void BM_RedrawCpuChanging(benchmark::State& state) { RedrawCpu(state, true); }

BENCHMARK(BM_ControlsUncached)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlsCached)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawCpuSteady)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawCpuChanging)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
