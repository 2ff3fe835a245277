// The subtitle layer's cost per redraw at 720p and 1080p windows: drawing a two-line cue (wrap,
// twelve outline passes and the fill per line, into a supersampled layer) when the cue changes,
// and the cached case of every other redraw, which only compares the key.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ui_font.hpp"
#include "player/native/ui/layers.hpp"

namespace {

namespace ui = korvel_player::native::ui;

struct Window {
  std::uint32_t w, h;
};

const Window windows[] = {{1280, 720}, {1920, 1080}};

void SubtitleLayer(benchmark::State& state, bool cached) {
  Window win = windows[state.range(0)];
  std::uint32_t factor = ui::supersampling_factor("llvmpipe", win.w, win.h);
  std::uint32_t lw = ui::layer_side(factor, win.w), lh = ui::layer_side(factor, win.h);
  ui::DisplayRect rect{0, 0, static_cast<float>(win.w), static_cast<float>(win.h)};
  std::vector<std::string> lines = {"Не думал, что мы снова встретимся здесь,",
                                    "на краю света, где кончается дорога."};
  ui::SubtitleLayer layer;
  int round = 0;
  for (auto _ : state) {
    // A new cue every redraw unless cached: the key changes with the text.
    if (!cached) lines[1].back() = (round++ & 1) ? '.' : '!';
    benchmark::DoNotOptimize(ui::draw_subtitle_layer(&korvel_bench::builtin_font(), lines, lw, lh, factor, rect, layer));
  }
  state.SetLabel(std::to_string(win.w) + "x" + std::to_string(win.h) + " window, layer " + std::to_string(lw) + "x" +
                 std::to_string(lh));
}

void BM_SubtitleLayerNewCue(benchmark::State& state) { SubtitleLayer(state, false); }
void BM_SubtitleLayerCached(benchmark::State& state) { SubtitleLayer(state, true); }

BENCHMARK(BM_SubtitleLayerNewCue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubtitleLayerCached)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
