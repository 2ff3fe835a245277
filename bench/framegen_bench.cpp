// Frame interpolation's cost per 720p frame pair on the blend model (written at start by the
// tests' make_models.py): the whole run_rife (shrink both frames, tensor, inference, stretch
// back) at the default cap 448 and at the smallest cap 128, and the same pair at 1080p; then the
// shrink and the stretch alone, to show how much of a frame is ours and how much the runtime's.
// The blend network is trivial, so this measures the pipeline around a model, not a real RIFE.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "player/framegen/rife.hpp"
#include "tests/support/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace fg = korvel_player::framegen;

// A pattern with detail in every channel, so no stage can take a short cut on flat input.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x + seed);
      p[1] = static_cast<std::uint8_t>(y * 3 + seed);
      p[2] = static_cast<std::uint8_t>((x ^ y) + seed);
      p[3] = 255;
    }
  return out;
}

fg::RifeModel& blend_model() {
  static std::optional<fg::RifeModel> model = [] {
    fs::path dir = korvel_test::make_temp_dir("korvel-bench-models-");
    auto made = korvel_test::run_command(
        {"/usr/bin/python3", korvel_test::source_dir() + "/tests/player/framegen/make_models.py", dir.string()});
    if (made.status != 0) {
      std::fprintf(stderr, "framegen_bench: make_models.py failed: %s\n", made.err.c_str());
      std::exit(1);
    }
    auto loaded = fg::load_rife_model_at(dir / "blend.onnx");
    fs::remove_all(dir);
    if (!loaded) {
      std::fprintf(stderr, "framegen_bench: %s\n", loaded.error().c_str());
      std::exit(1);
    }
    return std::optional<fg::RifeModel>(std::move(*loaded));
  }();
  return *model;
}

// args: width, height, cap
void BM_RunRife(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  fg::inference_cap = static_cast<std::uint64_t>(state.range(2));
  fg::RifeModel& model = blend_model();
  auto a = pattern(w, h, 0), b = pattern(w, h, 91);
  for (auto _ : state) {
    auto frame = fg::run_rife(model, a, b, w, h, 0.5f);
    if (!frame) {
      state.SkipWithError(frame.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(frame->data());
  }
  auto [iw, ih] = fg::inference_size(w, h, fg::effective_inference_cap());
  state.SetLabel(std::to_string(iw) + "x" + std::to_string(ih) + " inference");
  state.SetItemsProcessed(state.iterations());
  fg::inference_cap = 0;
}
BENCHMARK(BM_RunRife)
    ->Args({1280, 720, 448})
    ->Args({1280, 720, 128})
    ->Args({1920, 1080, 448})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The shrink of one 720p frame to the default inference size.
void BM_Shrink720p(benchmark::State& state) {
  auto a = pattern(1280, 720, 0);
  for (auto _ : state) benchmark::DoNotOptimize(fg::resize_rgba(a, 1280, 720, 448, 252).data());
}
BENCHMARK(BM_Shrink720p)->Unit(benchmark::kMillisecond);

// The stretch of a 448×252 output back to a 720p frame.
void BM_Stretch720p(benchmark::State& state) {
  std::vector<float> planes(3 * 448 * 252, 0.5f);
  std::vector<std::uint8_t> frame(1280 * 720 * 4);
  for (auto _ : state) {
    fg::tensor_to_rgba(planes, 448, 252, 448, 252, 1280, 720, frame);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_Stretch720p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
