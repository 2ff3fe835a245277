// Reading a texture back to the CPU, for tests and benchmarks that check what the GPU drew.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "player/gpu/device.hpp"

namespace korvel_player::gpu {

// An offscreen colour target of `format` that can be drawn into and copied out.
OwnedTexture create_render_target(const GpuDevice& gpu, std::uint32_t width, std::uint32_t height,
                                  wgpu::TextureFormat format);

// The texture's pixels, rows packed tightly (width x bytes_per_pixel bytes each), top row first.
korvel_core::Result<std::vector<std::uint8_t>> read_texture(const GpuDevice& gpu, wgpu::Texture texture,
                                                            std::uint32_t width, std::uint32_t height,
                                                            std::uint32_t bytes_per_pixel);

// Submits the encoder's commands on the device's queue.
void submit(const GpuDevice& gpu, CommandEncoderHandle encoder);

}  // namespace korvel_player::gpu
