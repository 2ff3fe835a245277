// An upscaler profile run on the GPU: one render pipeline per hook pass, half-float render
// targets passed between passes by name (MAIN, SAVE and BIND names), the enlarged picture left
// in the last pass's target.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "player/gpu/device.hpp"
#include "player/gpu/handle.hpp"
#include "player/nn/catalogue.hpp"
#include "player/nn/hook_parser.hpp"

namespace korvel_player::gpu_nn {

namespace gpu = korvel_player::gpu;

struct ChainPass {
  nn::ShaderPass pass;
  std::vector<std::string> textures;  // binding i is the i-th name; sampler at N, uniforms at N + 1
  gpu::RenderPipelineHandle pipeline;
  gpu::BindGroupLayoutHandle layout;
  gpu::BufferHandle uniforms;  // 16 bytes: output width, height, 0, 0
};

// A texture name and a slot (0 or 1): two slots let a pass read a texture and write a new one
// of the same name.
using TargetKey = std::pair<std::string, std::uint64_t>;

struct RenderTarget {
  gpu::TextureHandle texture;  // Rgba16Float, sampled and render attachment
  gpu::TextureViewHandle view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  RenderTarget();
  ~RenderTarget();
  RenderTarget(RenderTarget&&) noexcept;
  RenderTarget& operator=(RenderTarget&&) noexcept;
};

struct PlanStep {
  std::vector<std::optional<TargetKey>> inputs;  // absent: the video texture
  TargetKey output;
  std::size_t pass_index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ShaderChain {
  std::vector<ChainPass> passes;
  std::string profile;
  std::pair<std::uint32_t, std::uint32_t> plan_size{0, 0};
  std::optional<std::vector<PlanStep>> plan;
  gpu::SamplerHandle sampler;
  std::map<TargetKey, RenderTarget> targets;
};

// Builds every pass of the profile's shaders (from `store`) that hooks MAIN. Fails with
// "unknown upscaler profile `{}`", "network {} is missing", "{shader}: {translator message}",
// "network `{}` has no passes", or the device's error for a module or pipeline.
korvel_core::Result<ShaderChain> build_chain(const gpu::GpuDevice& gpu, const nn::ShaderStore& store,
                                             std::string_view profile_id);

// Records one render pass per plan step into `encoder` (the caller submits); returns the final
// output's size. Every error arises while planning, before anything is recorded.
korvel_core::Result<std::pair<std::uint32_t, std::uint32_t>> run_shader_chain(ShaderChain& chain,
                                                                              const gpu::GpuDevice& gpu,
                                                                              gpu::wgpu::CommandEncoder encoder,
                                                                              gpu::wgpu::TextureView video,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height);

struct FinalOutput {
  gpu::wgpu::TextureView view = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The last step's target once the chain has run; none before.
std::optional<FinalOutput> final_output(const ShaderChain& chain);

// Render targets alive in the process (all chains), for leak checks.
std::size_t live_render_targets();

}  // namespace korvel_player::gpu_nn
