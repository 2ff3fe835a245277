#include "player/rife/frame_convert.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace korvel_player::rife {

namespace {

constexpr float unit = 1.0f / 255.0f;

// Byte k of a packed RGBA pixel in memory order.
constexpr unsigned byte_shift(unsigned k) { return std::endian::native == std::endian::little ? 8 * k : 24 - 8 * k; }

// The row loops are built for the processor baseline and for AVX2, the better one picked when the
// program loads (the same operations either way, so the same results). Not under the sanitizers:
// the pick runs before their runtime has started.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define ROW_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define ROW_LOOP
#endif

// v = g00·w0·wy0 + g01·w1·wy0 + g10·w0·wy1 + g11·w1·wy1, term by term and left to right as the
// per-pixel formula has it.
ROW_LOOP void blend_row(const float* __restrict g00, const float* __restrict g01, const float* __restrict g10,
                        const float* __restrict g11, const float* __restrict w0, const float* __restrict w1,
                        float wy0, float wy1, float* __restrict v, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x)
    v[x] = g00[x] * w0[x] * wy0 + g01[x] * w1[x] * wy0 + g10[x] * w0[x] * wy1 + g11[x] * w1[x] * wy1;
}

// The pixels of an RGBA row at both taps, whole (one load each).
ROW_LOOP void gather_pixels(const std::uint8_t* __restrict row, const std::uint32_t* __restrict i0,
                            const std::uint32_t* __restrict i1, std::uint32_t* __restrict p0,
                            std::uint32_t* __restrict p1, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    std::memcpy(&p0[x], row + std::size_t{i0[x]} * 4, 4);
    std::memcpy(&p1[x], row + std::size_t{i1[x]} * 4, 4);
  }
}

// One channel out of packed pixels, as floats.
ROW_LOOP void unpack_channel(const std::uint32_t* __restrict p, unsigned shift, float* __restrict g, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) g[x] = static_cast<float>(static_cast<std::int32_t>((p[x] >> shift) & 255u));
}

// The values of a float row at both taps.
ROW_LOOP void gather_values(const float* __restrict row, const std::uint32_t* __restrict i0,
                            const std::uint32_t* __restrict i1, float* __restrict g0, float* __restrict g1,
                            std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    g0[x] = row[i0[x]];
    g1[x] = row[i1[x]];
  }
}

// A resized byte: the value + 0.5, clamped to 0..255, truncated.
inline std::int32_t to_byte(float v) {
  float q = v + 0.5f;
  q = q < 255.0f ? q : 255.0f;
  q = q > 0.0f ? q : 0.0f;
  return static_cast<std::int32_t>(q);
}

// An output value as a byte: clamped to 0..1 (not a number as 0), times 255, + 0.5, truncated.
inline std::uint32_t unit_to_byte(float v) {
  float c = v > 0.0f ? v : 0.0f;
  c = c < 1.0f ? c : 1.0f;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(c * 255.0f + 0.5f));
}

// A row of the input tensor: the resized bytes times 1/255.
ROW_LOOP void tensor_row(const float* __restrict v, float* __restrict out, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) out[x] = static_cast<float>(to_byte(v[x])) * unit;
}

// A row of the input tensor at the frame's own size: one channel's bytes times 1/255.
ROW_LOOP void tensor_row_unscaled(const std::uint8_t* __restrict pixels, std::size_t channel, float* __restrict out,
                                  std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) out[x] = static_cast<float>(pixels[x * 4 + channel]) * unit;
}

// Output planes' row into packed pixels, alpha 255.
ROW_LOOP void pack_output_row(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                              std::uint32_t* __restrict out, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x)
    out[x] = unit_to_byte(r[x]) << byte_shift(0) | unit_to_byte(g[x]) << byte_shift(1) |
             unit_to_byte(b[x]) << byte_shift(2) | 255u << byte_shift(3);
}

// Four resized channels' row into packed pixels.
ROW_LOOP void pack_resized_row(const float* __restrict c0, const float* __restrict c1, const float* __restrict c2,
                               const float* __restrict c3, std::uint32_t* __restrict out, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x)
    out[x] = static_cast<std::uint32_t>(to_byte(c0[x])) << byte_shift(0) |
             static_cast<std::uint32_t>(to_byte(c1[x])) << byte_shift(1) |
             static_cast<std::uint32_t>(to_byte(c2[x])) << byte_shift(2) |
             static_cast<std::uint32_t>(to_byte(c3[x])) << byte_shift(3);
}

// Bilinear sampling of `channels` channels of an sw × sh source into tw × th, a target row at a
// time. gather(row, g, n) writes, for channel c, g[2cn + x] = the value at (row, i0[x]) and
// g[2cn + n + x] = the value at (row, i1[x]); emit(y, v) takes the target row, channel c at v[cn].
// Each source row is gathered once while two target rows or more use it.
template <class Gather, class Emit>
void sample(std::size_t sw, std::size_t sh, std::uint32_t tw, std::uint32_t th, std::size_t channels,
            ConvertScratch& s, const Gather& gather, const Emit& emit) {
  const std::size_t n = tw;
  s.xs.set(sw, tw);
  s.ys.set(sh, th);
  s.gathered.resize(2 * 2 * channels * n);
  s.blended.resize(channels * n);
  s.rows[0] = s.rows[1] = -1;
  const std::size_t slot_size = 2 * channels * n;
  // The gathered values of source row r, keeping the slot that holds `keep`.
  auto row = [&](std::uint32_t r, std::uint32_t keep) -> const float* {
    for (int k = 0; k < 2; ++k)
      if (s.rows[k] == r) return s.gathered.data() + k * slot_size;
    const int k = s.rows[0] == keep ? 1 : 0;
    s.rows[k] = r;
    float* g = s.gathered.data() + k * slot_size;
    gather(r, g, n);
    return g;
  };
  for (std::uint32_t y = 0; y < th; ++y) {
    const std::uint32_t y0 = s.ys.i0[y], y1 = s.ys.i1[y];
    const float* r0 = row(y0, y1);
    const float* r1 = row(y1, y0);
    for (std::size_t c = 0; c < channels; ++c) {
      const float* a = r0 + 2 * c * n;
      const float* b = r1 + 2 * c * n;
      blend_row(a, a + n, b, b + n, s.xs.w0.data(), s.xs.w1.data(), s.ys.w0[y], s.ys.w1[y], s.blended.data() + c * n,
                n);
    }
    emit(y, s.blended.data());
  }
}

// Gathers channels 0..channels-1 of one row of an RGBA frame: whole pixels first, then each
// channel taken out of them.
auto rgba_gather(const std::uint8_t* pixels, std::size_t sw, ConvertScratch& s, std::size_t channels) {
  return [=, &s](std::uint32_t r, float* g, std::size_t n) {
    s.pixels.resize(2 * n);
    std::uint32_t* p0 = s.pixels.data();
    std::uint32_t* p1 = p0 + n;
    gather_pixels(pixels + static_cast<std::size_t>(r) * sw * 4, s.xs.i0.data(), s.xs.i1.data(), p0, p1, n);
    for (std::size_t c = 0; c < channels; ++c) {
      const unsigned shift = byte_shift(static_cast<unsigned>(c));
      unpack_channel(p0, shift, g + 2 * c * n, n);
      unpack_channel(p1, shift, g + 2 * c * n + n, n);
    }
  };
}

// One frame into three planes of the tensor, resized when the size differs.
void frame_to_planes(const std::uint8_t* frame, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw,
                     std::uint32_t th, float* planes, ConvertScratch& s) {
  const std::size_t plane = static_cast<std::size_t>(tw) * th;
  if (sw == 0 || sh == 0) {  // nothing to sample: black, as resize_rgba gives
    std::fill_n(planes, 3 * plane, 0.0f);
    return;
  }
  if (sw == tw && sh == th) {
    for (std::size_t c = 0; c < 3; ++c) tensor_row_unscaled(frame, c, planes + c * plane, plane);
    return;
  }
  sample(sw, sh, tw, th, 3, s, rgba_gather(frame, sw, s, 3), [&](std::uint32_t y, const float* v) {
    for (std::size_t c = 0; c < 3; ++c) tensor_row(v + c * tw, planes + c * plane + static_cast<std::size_t>(y) * tw, tw);
  });
}

}  // namespace

void Taps::set(std::size_t source, std::uint32_t target) {
  i0.resize(target);
  i1.resize(target);
  w0.resize(target);
  w1.resize(target);
  const float scale = static_cast<float>(source) / static_cast<float>(target);
  const float last = static_cast<float>(source - 1);
  for (std::uint32_t t = 0; t < target; ++t) {
    float s = (static_cast<float>(t) + 0.5f) * scale - 0.5f;
    s = std::clamp(s, 0.0f, last);
    auto a = static_cast<std::uint32_t>(std::floor(s));
    i0[t] = a;
    i1[t] = std::min<std::uint32_t>(a + 1, static_cast<std::uint32_t>(source - 1));
    const float f = s - static_cast<float>(a);
    w0[t] = 1 - f;
    w1[t] = f;
  }
}

std::vector<std::uint8_t> resize_rgba(std::span<const std::uint8_t> src, std::uint32_t sw, std::uint32_t sh,
                                      std::uint32_t tw, std::uint32_t th) {
  if (sw == tw && sh == th) return {src.begin(), src.end()};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 4);
  if (sw == 0 || sh == 0) return out;
  ConvertScratch s;
  s.packed.resize(tw);
  sample(sw, sh, tw, th, 4, s, rgba_gather(src.data(), sw, s, 4), [&](std::uint32_t y, const float* v) {
    pack_resized_row(v, v + tw, v + 2 * std::size_t{tw}, v + 3 * std::size_t{tw}, s.packed.data(), tw);
    std::memcpy(out.data() + static_cast<std::size_t>(y) * tw * 4, s.packed.data(), std::size_t{tw} * 4);
  });
  return out;
}

void frames_to_tensor(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint32_t sw,
                      std::uint32_t sh, std::uint32_t tw, std::uint32_t th, std::span<float> out,
                      ConvertScratch& scratch) {
  const std::size_t plane = static_cast<std::size_t>(tw) * th;
  frame_to_planes(a.data(), sw, sh, tw, th, out.data(), scratch);
  frame_to_planes(b.data(), sw, sh, tw, th, out.data() + 3 * plane, scratch);
}

void tensor_to_rgba(std::span<const float> values, std::size_t W, std::size_t H, std::size_t rw, std::size_t rh,
                    std::uint32_t tw, std::uint32_t th, std::span<std::uint8_t> target, ConvertScratch& s) {
  if (rw == 0 || rh == 0) return;  // no region: the frame stays as it is
  const std::size_t plane = W * H;
  const float* data = values.data();
  auto gather = [&](std::uint32_t r, float* g, std::size_t n) {
    for (std::size_t c = 0; c < 3; ++c)
      gather_values(data + c * plane + static_cast<std::size_t>(r) * W, s.xs.i0.data(), s.xs.i1.data(), g + 2 * c * n,
                    g + 2 * c * n + n, n);
  };
  s.packed.resize(tw);
  sample(rw, rh, tw, th, 3, s, gather, [&](std::uint32_t y, const float* v) {
    pack_output_row(v, v + tw, v + 2 * std::size_t{tw}, s.packed.data(), tw);
    std::memcpy(target.data() + static_cast<std::size_t>(y) * tw * 4, s.packed.data(), std::size_t{tw} * 4);
  });
}

}  // namespace korvel_player::rife
