/*
 * Holds the WGSL text of the two built-in shaders and the rule for how many samples a shrinking
 * draw takes per pixel. Both shaders share one vertex stage and the same four fragment entry
 * points, pasted in by macros, and differ in their uniform, grid function and output. For each
 * draw, sample_grid turns the two sizes into a grid side, and fragment_entry names the entry point
 * that a pipeline for that side is built with. Bindings, uniform layouts and entry names must stay
 * in step with the code that builds the pipelines and bind groups.
 */
#include "player/gpu/shaders.hpp"

#include <algorithm>
#include <cmath>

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

// The fragment entry points: "fs1" takes one bilinear sample, "fs2" to "fs4" average an n x n
// grid of them. Each passes its own constant n, so the shader compiler unrolls the grid; a loop
// bound read per pixel costs a software rasteriser several times the samples themselves.
#define KORVEL_TAP_ENTRIES(one)                                              \
  "@fragment\n"                                                             \
  "fn fs1(in: VsOut) -> @location(0) vec4<f32> { return " one "; }\n"       \
  "@fragment\n"                                                             \
  "fn fs2(in: VsOut) -> @location(0) vec4<f32> { return grid(in.uv, 2); }\n" \
  "@fragment\n"                                                             \
  "fn fs3(in: VsOut) -> @location(0) vec4<f32> { return grid(in.uv, 3); }\n" \
  "@fragment\n"                                                             \
  "fn fs4(in: VsOut) -> @location(0) vec4<f32> { return grid(in.uv, 4); }\n"

// The uniform is 16 bytes, two vec2 values, as the "blit-u" buffer is sized. Sample offsets are
// fractions of one destination pixel, centred on it: for n = 2 they are -0.25 and +0.25 pixel on
// each axis, for n = 3 they are -1/3, 0 and +1/3. Dividing by the destination size turns them into
// texture coordinates, and the lower limit of 1 on that size keeps the division from being by
// zero. Source alpha is ignored and 1 is written.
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
    "fn grid(uv: vec2<f32>, n: i32) -> vec4<f32> {\n"
    "  let dst = max(u.dst_size, vec2<f32>(1.0, 1.0));\n"
    "  var sum = vec3<f32>(0.0, 0.0, 0.0);\n"
    "  for (var row = 0; row < n; row = row + 1) {\n"
    "    for (var col = 0; col < n; col = col + 1) {\n"
    "      let off = ((vec2<f32>(f32(col), f32(row)) + 0.5) / f32(n) - 0.5) / dst;\n"
    "      sum = sum + textureSampleLevel(tex, samp, uv + off, 0.0).rgb;\n"
    "    }\n"
    "  }\n"
    "  return vec4<f32>(clamp(sum / f32(n * n), vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);\n"
    "}\n"
    "\n" KORVEL_TAP_ENTRIES("vec4<f32>(textureSampleLevel(tex, samp, in.uv, 0.0).rgb, 1.0)");

// Opacity sits at byte 16 and the struct rounds up to 24 bytes. It scales colour and alpha
// together, so the output stays premultiplied as the blend state expects: a white texel with alpha
// 0.5 at opacity 0.5 leaves as 0.25 in all four channels.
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
    "fn premultiplied(c: vec4<f32>) -> vec4<f32> { return vec4<f32>(c.rgb * c.a, c.a); }\n"
    "fn grid(uv: vec2<f32>, n: i32) -> vec4<f32> {\n"
    "  let dst = max(u.dst_size, vec2<f32>(1.0, 1.0));\n"
    "  var acc = vec4<f32>(0.0, 0.0, 0.0, 0.0);\n"
    "  for (var row = 0; row < n; row = row + 1) {\n"
    "    for (var col = 0; col < n; col = col + 1) {\n"
    "      let off = ((vec2<f32>(f32(col), f32(row)) + 0.5) / f32(n) - 0.5) / dst;\n"
    "      // Premultiply before averaging: transparent texels carry no colour into the edge.\n"
    "      acc = acc + premultiplied(textureSampleLevel(tex, samp, uv + off, 0.0));\n"
    "    }\n"
    "  }\n"
    "  return acc / f32(n * n) * clamp(u.opacity, 0.0, 1.0);\n"
    "}\n"
    "\n" KORVEL_TAP_ENTRIES("premultiplied(textureSampleLevel(tex, samp, in.uv, 0.0)) * clamp(u.opacity, 0.0, 1.0)");

#undef KORVEL_TAP_ENTRIES
#undef KORVEL_FULLSCREEN_VS

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the whole run.
std::string_view blit_wgsl() { return kBlit; }
std::string_view overlay_wgsl() { return kOverlay; }

std::uint32_t sample_grid(float src_w, float src_h, float dst_w, float dst_h) {
  // The axis that shrinks more decides, and the floor of 1 on the destination avoids dividing by
  // zero. 1920 x 1080 into 1280 x 720 gives 1.5 and so a 2 x 2 grid; 7680 into 1000 gives 7.68,
  // which is limited to 4.
  float ratio = std::max(src_w / std::max(dst_w, 1.0f), src_h / std::max(dst_h, 1.0f));
  // Written as a negated comparison so that a NaN ratio also ends up with one sample.
  if (!(ratio > 1.0f)) return 1;
  return static_cast<std::uint32_t>(std::clamp(std::ceil(ratio), 1.0f, static_cast<float>(kMaxSampleGrid)));
}

const char* fragment_entry(std::uint32_t grid) {
  // Needs one name for each side up to kMaxSampleGrid, matching the entry points in both shaders.
  // Sides out of range are clamped, so 0 gives "fs1" and 9 gives "fs4".
  static constexpr const char* names[] = {"fs1", "fs2", "fs3", "fs4"};
  return names[std::clamp<std::uint32_t>(grid, 1, kMaxSampleGrid) - 1];
}

}  // namespace korvel_player::gpu
