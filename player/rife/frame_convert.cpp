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

// v = g00·w0·wy0 + g01·w1·wy0 + g10·w0·wy1 + g11·w1·wy1, term by term and left to right as the
// per-pixel formula has it.
void blend_row(const float* __restrict g00, const float* __restrict g01, const float* __restrict g10,
               const float* __restrict g11, const float* __restrict w0, const float* __restrict w1, float wy0,
               float wy1, float* __restrict v, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x)
    v[x] = g00[x] * w0[x] * wy0 + g01[x] * w1[x] * wy0 + g10[x] * w0[x] * wy1 + g11[x] * w1[x] * wy1;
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

// Gathers channels 0..channels-1 of one row of an RGBA frame: whole pixels first (one load
// each), then each channel taken out of them in a loop of its own.
auto rgba_gather(const std::uint8_t* pixels, std::size_t sw, ConvertScratch& s, std::size_t channels) {
  return [=, &s](std::uint32_t r, float* g, std::size_t n) {
    const std::uint8_t* src = pixels + static_cast<std::size_t>(r) * sw * 4;
    const std::uint32_t* i0 = s.xs.i0.data();
    const std::uint32_t* i1 = s.xs.i1.data();
    s.pixels.resize(2 * n);
    std::uint32_t* p0 = s.pixels.data();
    std::uint32_t* p1 = p0 + n;
    for (std::size_t x = 0; x < n; ++x) {
      std::memcpy(&p0[x], src + std::size_t{i0[x]} * 4, 4);
      std::memcpy(&p1[x], src + std::size_t{i1[x]} * 4, 4);
    }
    for (std::size_t c = 0; c < channels; ++c) {
      float* g0 = g + 2 * c * n;
      float* g1 = g0 + n;
      const unsigned shift = byte_shift(static_cast<unsigned>(c));
      for (std::size_t x = 0; x < n; ++x) {
        g0[x] = static_cast<float>(static_cast<std::int32_t>((p0[x] >> shift) & 255u));
        g1[x] = static_cast<float>(static_cast<std::int32_t>((p1[x] >> shift) & 255u));
      }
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
    for (std::size_t c = 0; c < 3; ++c) {
      float* out = planes + c * plane;
      const std::uint8_t* in = frame + c;
      for (std::size_t p = 0; p < plane; ++p) out[p] = static_cast<float>(in[p * 4]) * unit;
    }
    return;
  }
  sample(sw, sh, tw, th, 3, s, rgba_gather(frame, sw, s, 3), [&](std::uint32_t y, const float* v) {
    for (std::size_t c = 0; c < 3; ++c) {
      float* out = planes + c * plane + static_cast<std::size_t>(y) * tw;
      const float* in = v + c * tw;
      for (std::size_t x = 0; x < tw; ++x) out[x] = static_cast<float>(to_byte(in[x])) * unit;
    }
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
    std::uint32_t* packed = s.packed.data();
    for (std::size_t x = 0; x < tw; ++x)
      packed[x] = static_cast<std::uint32_t>(to_byte(v[x])) << byte_shift(0) |
                  static_cast<std::uint32_t>(to_byte(v[tw + x])) << byte_shift(1) |
                  static_cast<std::uint32_t>(to_byte(v[2 * tw + x])) << byte_shift(2) |
                  static_cast<std::uint32_t>(to_byte(v[3 * tw + x])) << byte_shift(3);
    std::memcpy(out.data() + static_cast<std::size_t>(y) * tw * 4, packed, std::size_t{tw} * 4);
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
    const std::uint32_t* i0 = s.xs.i0.data();
    const std::uint32_t* i1 = s.xs.i1.data();
    for (std::size_t c = 0; c < 3; ++c) {
      const float* src = data + c * plane + static_cast<std::size_t>(r) * W;
      float* g0 = g + 2 * c * n;
      float* g1 = g0 + n;
      for (std::size_t x = 0; x < n; ++x) {
        g0[x] = src[i0[x]];
        g1[x] = src[i1[x]];
      }
    }
  };
  s.packed.resize(tw);
  sample(rw, rh, tw, th, 3, s, gather, [&](std::uint32_t y, const float* v) {
    std::uint32_t* packed = s.packed.data();
    const float *r = v, *g = v + tw, *b = v + 2 * std::size_t{tw};
    for (std::size_t x = 0; x < tw; ++x)
      packed[x] = unit_to_byte(r[x]) << byte_shift(0) | unit_to_byte(g[x]) << byte_shift(1) |
                  unit_to_byte(b[x]) << byte_shift(2) | 255u << byte_shift(3);
    std::memcpy(target.data() + static_cast<std::size_t>(y) * tw * 4, packed, std::size_t{tw} * 4);
  });
}

void tensor_to_rgba(std::span<const float> values, std::size_t W, std::size_t H, std::size_t rw, std::size_t rh,
                    std::uint32_t tw, std::uint32_t th, std::span<std::uint8_t> target) {
  ConvertScratch scratch;
  tensor_to_rgba(values, W, H, rw, rh, tw, th, target, scratch);
}

}  // namespace korvel_player::rife
