// The player's two built-in WGSL shaders: "blit" draws the video into the letterbox rectangle,
// "overlay" draws an RGBA layer (controls, subtitles) over it with premultiplied alpha.
#pragma once

#include <string_view>

namespace korvel_player::gpu {

// Uniform: source size, destination size (pixels). Box-filters up to 4x4 texels per pixel when
// the source is larger than the destination; writes opaque colour.
std::string_view blit_wgsl();

// Uniform: source size, destination size, opacity. Same sampling, averaged in premultiplied
// form so partly transparent edges get no halo; the result is scaled by the opacity.
std::string_view overlay_wgsl();

}  // namespace korvel_player::gpu
