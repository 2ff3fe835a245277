#include "player/gpu/shaders.hpp"

namespace korvel_player::gpu {

namespace {

// One triangle covering the target; v runs downwards so row 0 of the texture is the top.
#define KORVEL_FULLSCREEN_VS                                                  \
  "struct VsOut {\n"                                                          \
  "  @builtin(position) pos: vec4<f32>,\n"                                    \
  "  @location(0) uv: vec2<f32>,\n"                                           \
  "};\n"                                                                      \
  "\n"                                                                        \
  "@vertex\n"                                                                 \
  "fn vs(@builtin(vertex_index) i: u32) -> VsOut {\n"                         \
  "  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));\n" \
  "  let p = corners[i];\n"                                                   \
  "  var out: VsOut;\n"                                                       \
  "  out.pos = vec4<f32>(p, 0.0, 1.0);\n"                                     \
  "  out.uv = vec2<f32>((p.x + 1.0) * 0.5, 1.0 - (p.y + 1.0) * 0.5);\n"       \
  "  return out;\n"                                                           \
  "}\n"                                                                       \
  "\n"

constexpr std::string_view kBlit =
    "struct BlitU {\n"
    "  src_size: vec2<f32>,\n"
    "  dst_size: vec2<f32>,\n"
    "};\n"
    "\n"
    "@group(0) @binding(0) var tex: texture_2d<f32>;\n"
    "@group(0) @binding(1) var samp: sampler;\n"
    "@group(0) @binding(2) var<uniform> u: BlitU;\n"
    "\n" KORVEL_FULLSCREEN_VS
    "@fragment\n"
    "fn fs(in: VsOut) -> @location(0) vec4<f32> {\n"
    "  let dst = max(u.dst_size, vec2<f32>(1.0, 1.0));\n"
    "  let ratio = u.src_size / dst;\n"
    "  let n = clamp(i32(ceil(max(ratio.x, ratio.y))), 1, 4);\n"
    "  var sum = vec3<f32>(0.0, 0.0, 0.0);\n"
    "  for (var row = 0; row < n; row = row + 1) {\n"
    "    for (var col = 0; col < n; col = col + 1) {\n"
    "      let off = ((vec2<f32>(f32(col), f32(row)) + 0.5) / f32(n) - 0.5) / dst;\n"
    "      sum = sum + textureSampleLevel(tex, samp, in.uv + off, 0.0).rgb;\n"
    "    }\n"
    "  }\n"
    "  return vec4<f32>(clamp(sum / f32(n * n), vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);\n"
    "}\n";

constexpr std::string_view kOverlay =
    "struct OverlayU {\n"
    "  src_size: vec2<f32>,\n"
    "  dst_size: vec2<f32>,\n"
    "  opacity: f32,\n"
    "};\n"
    "\n"
    "@group(0) @binding(0) var tex: texture_2d<f32>;\n"
    "@group(0) @binding(1) var samp: sampler;\n"
    "@group(0) @binding(2) var<uniform> u: OverlayU;\n"
    "\n" KORVEL_FULLSCREEN_VS
    "@fragment\n"
    "fn fs(in: VsOut) -> @location(0) vec4<f32> {\n"
    "  let dst = max(u.dst_size, vec2<f32>(1.0, 1.0));\n"
    "  let ratio = u.src_size / dst;\n"
    "  let n = clamp(i32(ceil(max(ratio.x, ratio.y))), 1, 4);\n"
    "  var acc = vec4<f32>(0.0, 0.0, 0.0, 0.0);\n"
    "  for (var row = 0; row < n; row = row + 1) {\n"
    "    for (var col = 0; col < n; col = col + 1) {\n"
    "      let off = ((vec2<f32>(f32(col), f32(row)) + 0.5) / f32(n) - 0.5) / dst;\n"
    "      let c = textureSampleLevel(tex, samp, in.uv + off, 0.0);\n"
    "      // Premultiply before averaging: transparent texels carry no colour into the edge.\n"
    "      acc = acc + vec4<f32>(c.rgb * c.a, c.a);\n"
    "    }\n"
    "  }\n"
    "  return acc / f32(n * n) * clamp(u.opacity, 0.0, 1.0);\n"
    "}\n";

#undef KORVEL_FULLSCREEN_VS

}  // namespace

std::string_view blit_wgsl() { return kBlit; }
std::string_view overlay_wgsl() { return kOverlay; }

}  // namespace korvel_player::gpu
