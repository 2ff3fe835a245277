// One RIFE interpolation per 720p frame pair with the blend model (the network's own cost aside:
// what the player adds around it), at the inference sizes the cap allows, and its stages apart:
// the two frames into the input tensor (shrunk to the inference size), the output planes
// stretched back into a 720p frame, and the whole call (the stages plus the session run and the
// tensors around it). Yardstick: a 24 fps clip at ×2 gives each in-between frame about 20 ms, and
// the cap shrinks above three quarters of that.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "player/rife/rife.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace korvel_player::rife;

RifeModel& blend_model() {
  static RifeModel model = [] {
    std::string dir = korvel_test::make_temp_dir("korvel-bench-models-");
    auto made = korvel_test::run_command(
        {"/usr/bin/python3", korvel_test::source_dir() + "/tests/player/rife/make_models.py", dir});
    if (made.status != 0) {
      std::fprintf(stderr, "make_models.py: %s\n", made.err.c_str());
      std::exit(1);
    }
    auto m = load_rife_model_at(std::filesystem::path(dir) / "blend.onnx");
    if (!m) {
      std::fprintf(stderr, "%s\n", m.error().c_str());
      std::exit(1);
    }
    return std::move(*m);
  }();
  return model;
}

void BM_Rife720p(benchmark::State& state) {
  inference_cap = static_cast<std::uint64_t>(state.range(0));
  const std::uint32_t w = 1280, h = 720;
  std::vector<std::uint8_t> a(w * h * 4, 40), b(w * h * 4, 200);
  RifeModel& model = blend_model();
  for (auto _ : state) {
    auto out = run_rife(model, a, b, w, h, 0.5f);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel("cap " + std::to_string(state.range(0)) + " (budget at 24 fps x2: 20 ms)");
}
BENCHMARK(BM_Rife720p)->Arg(448)->Arg(252)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_FramesToTensor720p(benchmark::State& state) {
  const std::uint32_t w = 1280, h = 720;
  auto [iw, ih] = inference_size(w, h, static_cast<std::uint64_t>(state.range(0)));
  std::vector<std::uint8_t> a(w * h * 4, 40), b(w * h * 4, 200);
  std::vector<float> tensor(6 * std::size_t{iw} * ih);
  ConvertScratch scratch;
  for (auto _ : state) {
    frames_to_tensor(a, b, w, h, iw, ih, tensor, scratch);
    benchmark::DoNotOptimize(tensor.data());
  }
  state.SetLabel("in: 1280x720 x2 -> " + std::to_string(iw) + "x" + std::to_string(ih));
}
BENCHMARK(BM_FramesToTensor720p)->Arg(448)->Arg(252)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_TensorToRgba720p(benchmark::State& state) {
  const std::uint32_t w = 1280, h = 720;
  auto [iw, ih] = inference_size(w, h, static_cast<std::uint64_t>(state.range(0)));
  std::vector<float> planes(3 * std::size_t{iw} * ih, 0.5f);
  ConvertScratch scratch;
  for (auto _ : state) {
    std::vector<std::uint8_t> frame(std::size_t{w} * h * 4);  // a new frame each time, as each result is
    tensor_to_rgba(planes, iw, ih, iw, ih, w, h, frame, scratch);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetLabel("out: " + std::to_string(iw) + "x" + std::to_string(ih) + " -> 1280x720");
}
BENCHMARK(BM_TensorToRgba720p)->Arg(448)->Arg(252)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
