// The player's two built-in WGSL shaders: "blit" draws the video into the letterbox rectangle,
// "overlay" draws an RGBA layer (controls, subtitles) over it with premultiplied alpha.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvel_player::gpu {

// Both shaders have the vertex stage "vs" and one fragment entry point per sample grid (see
// fragment_entry): one bilinear sample where the destination is at least as large as the source,
// else the average of an n x n grid of bilinear samples spread over each destination pixel.
inline constexpr std::uint32_t kMaxSampleGrid = 4;

// The grid side for a source drawn into a destination (pixels): ceil of the larger shrink
// ratio, 1 when nothing shrinks, at most kMaxSampleGrid.
std::uint32_t sample_grid(float src_w, float src_h, float dst_w, float dst_h);

// The fragment entry point of a grid side: "fs1" to "fs4".
const char* fragment_entry(std::uint32_t grid);

// Uniform: source size, destination size (pixels). Writes opaque colour.
std::string_view blit_wgsl();

// Uniform: source size, destination size, opacity. The same grids, averaged in premultiplied
// form so partly transparent edges get no halo; the result is scaled by the opacity.
std::string_view overlay_wgsl();

}  // namespace korvel_player::gpu
