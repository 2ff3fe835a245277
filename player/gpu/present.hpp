// Putting frames on the GPU and presenting them letterboxed into the window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "player/gpu/state.hpp"

namespace korvel_player::gpu {

// Where a vw x vh video lies inside a W x H target, in pixels.
struct DisplayRect {
  float x0 = 0, y0 = 0, dw = 1, dh = 1;
  bool operator==(const DisplayRect&) const = default;
};
DisplayRect display_rect(float target_w, float target_h, float video_w, float video_h);

// Puts RGBA pixels (4 x width bytes per row) on the "video" texture, recreating it when the
// size changes.
void upload_video_texture(GpuState& state, std::span<const std::uint8_t> rgba, std::uint32_t width,
                          std::uint32_t height);

// Puts RGBA pixels on `slot` (a texture labelled `label`), recreating it when the size changes.
void upload_rgba_texture(GpuState& state, std::optional<OwnedTexture>& slot, const char* label,
                         std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// A picture to draw: a texture view and its size.
struct SourceImage {
  wgpu::TextureView view = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// An RGBA layer drawn with the overlay pipeline over the picture, into `rect` of the target.
struct LayerDraw {
  SourceImage image;
  DisplayRect rect;
  float opacity = 1.0f;
  wgpu::Buffer uniform = nullptr;  // "overlay-u" or "subs-u"
};

// A layer whose texture covers the whole W x H surface.
inline LayerDraw whole_surface_layer(const OwnedTexture& texture, std::uint32_t W, std::uint32_t H,
                                     wgpu::Buffer uniform, float opacity = 1.0f) {
  return {.image = {texture.view.get(), texture.width, texture.height},
          .rect = {0, 0, static_cast<float>(W), static_cast<float>(H)},
          .opacity = opacity,
          .uniform = uniform};
}

// Records the frame into `target` (W x H): without a video texture a black clear; with one, a
// clear to black, the source (the upscaler's output when given, else the video texture) drawn
// with "blit" into the display rectangle of the video texture's size, then the layers.
void record_picture(GpuState& state, wgpu::CommandEncoder encoder, wgpu::TextureView target, std::uint32_t W,
                    std::uint32_t H, std::optional<SourceImage> upscaled, std::span<const LayerDraw> layers);

enum class PresentOutcome { presented, skipped };

// Acquires the next surface texture, records the picture, submits and presents. An outdated or
// lost surface (and, before the first frame, any surface error) is reconfigured and nothing is
// presented; another error fails with "surface: {}".
korvel_core::Result<PresentOutcome> present(GpuState& state, std::optional<SourceImage> upscaled,
                                            std::span<const LayerDraw> layers);

}  // namespace korvel_player::gpu
