// Milliseconds per 1280x720 frame of every upscaler profile on the synthetic pack, run by the
// player's GPU chain on this machine's adapter. With a folder argument it also writes the pack
// there, for bench/upscaler_bench.sh to hand the same files to mpv; profile ids after it run
// only those profiles (the script interleaves them with mpv's runs).
// Usage: upscaler_chain_bench [folder [profile...]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "player/gpu/chain.hpp"
#include "player/gpu/present.hpp"
#include "player/gpu/readback.hpp"
#include "tests/support/shader_pack.hpp"

namespace gpu = korvel_player::gpu;
namespace gpu_nn = korvel_player::gpu_nn;
namespace nn = korvel_player::nn;

int main(int argc, char** argv) {
  if (argc > 1) korvel_test::shader_pack::write_pack(argv[1]);
  auto state = gpu::create_offscreen_gpu_state(gpu::wgpu::TextureFormat::rgba8unorm);
  if (!state) {
    std::fprintf(stderr, "upscaler_chain_bench: %s\n", state.error().full().c_str());
    return 1;
  }
  nn::ShaderStore pack;
  for (auto name : nn::shader_names) pack.put(std::string(name), korvel_test::shader_pack::synthetic_shader(name));
  const std::uint32_t w = 1280, h = 720;
  std::vector<std::uint8_t> frame(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 % 251);
  gpu::upload_video_texture(*state, frame, w, h);
  const auto& video = *state->video_texture;
  std::printf("adapter: %s\n", state->adapter_name.c_str());
  const std::vector<std::string_view> only(argv + std::min(argc, 2), argv + argc);
  for (const auto& profile : nn::upscaler_profiles()) {
    if (!only.empty() && std::find(only.begin(), only.end(), profile.id) == only.end()) continue;
    auto chain = gpu_nn::build_chain(state->gpu, pack, profile.id);
    if (!chain) {
      std::printf("%-18s build failed: %s\n", std::string(profile.id).c_str(), chain.error().full().c_str());
      continue;
    }
    auto run_once = [&] {
      gpu::CommandEncoderHandle encoder(gpu::api().DeviceCreateCommandEncoder(state->gpu.device.get(), nullptr));
      auto ran = gpu_nn::run_shader_chain(*chain, state->gpu, encoder.get(), video.view.get(), w, h);
      gpu::submit(state->gpu, std::move(encoder));
      // Reading one texel back waits for the whole frame's work.
      auto out = gpu_nn::final_output(*chain);
      (void)gpu::read_texture(state->gpu, chain->targets.at(chain->plan->back().output).texture.get(), 1, 1, 8);
      return ran && out;
    };
    run_once();
    int frames = 0;
    auto start = std::chrono::steady_clock::now();
    while (frames < 3 || std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
      if (!run_once()) break;
      ++frames;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
    std::printf("%-18s %2zu passes  %8.1f ms/frame\n", std::string(profile.id).c_str(), chain->passes.size(), ms);
  }
  return 0;
}
