// The player's GPU state: surface and its configuration, device and queue, the sampler, the
// "blit" and "overlay" pipelines with their layouts and uniform buffers, and the video texture.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "player/gpu/device.hpp"
#include "player/gpu/handle.hpp"

namespace korvel_player::gpu {

struct GpuState {
  std::string adapter_name;
  SurfaceHandle surface;               // absent when drawing offscreen (tests, benchmarks)
  wgpu::SurfaceConfiguration config;   // usage, format, size, present mode, alpha mode
  GpuDevice gpu;
  SamplerHandle sampler;
  ShaderModuleHandle blit_module;
  BindGroupLayoutHandle blit_layout;
  // By sample grid side - 1 (see shaders.hpp): the one-sample pipeline is made with the state,
  // the grids on first use (sample_pipeline), so the start compiles no shader it may not need.
  std::array<RenderPipelineHandle, 4> blit;
  ShaderModuleHandle overlay_module;
  BindGroupLayoutHandle overlay_layout;
  std::array<RenderPipelineHandle, 4> overlay;
  BufferHandle blit_u;     // 16 bytes: source w, h, destination w, h
  BufferHandle overlay_u;  // 24 bytes: source w, h, destination w, h, opacity
  BufferHandle subs_u;     // 24 bytes, same layout, for the subtitle layer
  std::optional<OwnedTexture> video_texture;

  // Dropped with the chain's textures before the device goes, whatever holds the state.
  ~GpuState();
  GpuState() = default;
  GpuState(GpuState&&) = default;
  GpuState& operator=(GpuState&&) = default;
};

// Where the window's surface comes from (an X11 window; SDL gives both values).
struct XlibWindow {
  void* display = nullptr;
  std::uint64_t window = 0;
};

// For a window: instance and surface ("create surface"), adapter compatible with it
// ("no suitable GPU adapter: {}"), device "korvel-player" ("request device"), the surface
// configured for `width` x `height` physical pixels (each at least 1), then the shared objects.
korvel_core::Result<GpuState> create_gpu_state(XlibWindow window, std::uint32_t width, std::uint32_t height);

// The same objects without a surface, drawing into textures of `format`.
korvel_core::Result<GpuState> create_offscreen_gpu_state(wgpu::TextureFormat format);

// Reconfigures the surface for a new size (each side at least 1), keeping the rest.
void configure_surface(GpuState& state, std::uint32_t width, std::uint32_t height);

// The render pipeline of both built-in shaders: layout with the one bind group layout, "vs" with
// no vertex buffers, the fragment entry point `entry` with one target of `format`, `blend` or
// none, all channels written, triangle list, no culling, no depth or stencil, one sample.
korvel_core::Result<RenderPipelineHandle> create_blit_pipeline(const GpuDevice& gpu, std::string_view label,
                                                              wgpu::ShaderModule module,
                                                              wgpu::BindGroupLayout layout,
                                                              wgpu::TextureFormat format,
                                                              const wgpu::BlendState* blend,
                                                              std::string_view entry = "fs1");

// The "blit" or "overlay" pipeline of a sample grid side, made the first time it is asked for;
// the one-sample pipeline when it cannot be made.
wgpu::RenderPipeline sample_pipeline(GpuState& state, bool overlay, std::uint32_t grid);

// Picks the surface format: the first that is not an sRGB variant, else the first.
wgpu::TextureFormat pick_surface_format(const wgpu::TextureFormat* formats, std::size_t count);

}  // namespace korvel_player::gpu
