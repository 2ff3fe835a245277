// The row-at-a-time conversions between frames and tensors against the plain per-pixel formula,
// byte for byte and value for value: shrinking, stretching, odd sizes, one-pixel sources, an
// output region narrower and shorter than its planes, values outside 0..1, and scratch rows
// reused across calls of different sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "player/rife/frame_convert.hpp"

namespace korvel_player::rife {
namespace {

// One axis of the formula, per target index.
struct Tap {
  std::uint32_t i0, i1;
  float f;
};
Tap tap(std::uint32_t t, std::size_t source, std::uint32_t target) {
  float scale = static_cast<float>(source) / static_cast<float>(target);
  float s = (static_cast<float>(t) + 0.5f) * scale - 0.5f;
  s = std::clamp(s, 0.0f, static_cast<float>(source - 1));
  auto i0 = static_cast<std::uint32_t>(std::floor(s));
  return {i0, std::min<std::uint32_t>(i0 + 1, static_cast<std::uint32_t>(source - 1)), s - static_cast<float>(i0)};
}
template <class At>
float bilinear(const At& at, Tap ax, Tap ay) {
  return at(ay.i0, ax.i0) * (1 - ax.f) * (1 - ay.f) + at(ay.i0, ax.i1) * ax.f * (1 - ay.f) +
         at(ay.i1, ax.i0) * (1 - ax.f) * ay.f + at(ay.i1, ax.i1) * ax.f * ay.f;
}

std::vector<std::uint8_t> reference_resize(const std::vector<std::uint8_t>& src, std::uint32_t sw, std::uint32_t sh,
                                           std::uint32_t tw, std::uint32_t th) {
  if (sw == tw && sh == th) return src;
  std::vector<std::uint8_t> out(std::size_t{tw} * th * 4);
  for (std::uint32_t y = 0; y < th; ++y)
    for (std::uint32_t x = 0; x < tw; ++x)
      for (std::size_t c = 0; c < 4; ++c) {
        auto at = [&](std::uint32_t r, std::uint32_t q) -> float { return src[(std::size_t{r} * sw + q) * 4 + c]; };
        float v = bilinear(at, tap(x, sw, tw), tap(y, sh, th));
        out[(std::size_t{y} * tw + x) * 4 + c] = static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
      }
  return out;
}

std::vector<float> reference_tensor(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                    std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
  const std::size_t plane = std::size_t{tw} * th;
  std::vector<float> out(6 * plane);
  auto ra = reference_resize(a, sw, sh, tw, th), rb = reference_resize(b, sw, sh, tw, th);
  for (std::size_t p = 0; p < plane; ++p)
    for (std::size_t c = 0; c < 3; ++c) {
      out[c * plane + p] = ra[p * 4 + c] * (1.0f / 255.0f);
      out[(3 + c) * plane + p] = rb[p * 4 + c] * (1.0f / 255.0f);
    }
  return out;
}

std::vector<std::uint8_t> reference_rgba(const std::vector<float>& values, std::size_t W, std::size_t H,
                                         std::size_t rw, std::size_t rh, std::uint32_t tw, std::uint32_t th) {
  std::vector<std::uint8_t> out(std::size_t{tw} * th * 4);
  for (std::uint32_t y = 0; y < th; ++y)
    for (std::uint32_t x = 0; x < tw; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        auto at = [&](std::uint32_t r, std::uint32_t q) { return values[c * W * H + r * W + q]; };
        float v = bilinear(at, tap(x, rw, tw), tap(y, rh, th));
        out[(std::size_t{y} * tw + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f, 0.0f, 255.0f));
      }
      out[(std::size_t{y} * tw + x) * 4 + 3] = 255;
    }
  return out;
}

std::vector<std::uint8_t> noise_frame(std::mt19937& rng, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& v : out) v = static_cast<std::uint8_t>(byte(rng));
  return out;
}

struct Size {
  std::uint32_t sw, sh, tw, th;
};
// Shrinking by the player's own ratio and by odd ones, stretching, one axis each way, the same
// size (a copy), and one-pixel and one-row sources.
const Size sizes[] = {
    {1280, 720, 448, 252}, {37, 23, 14, 9}, {13, 7, 40, 21}, {301, 201, 2, 2}, {1000, 4, 128, 2},
    {9, 31, 27, 5},        {5, 3, 5, 3},    {1, 1, 3, 2},    {7, 1, 3, 4},
};

TEST(RifeConvert, FramesBecomeTheTensorTheFormulaGives) {
  std::mt19937 rng(7);
  ConvertScratch scratch;  // one for every case, as the worker keeps one
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th);
    auto a = noise_frame(rng, s.sw, s.sh), b = noise_frame(rng, s.sw, s.sh);
    EXPECT_EQ(resize_rgba(a, s.sw, s.sh, s.tw, s.th), reference_resize(a, s.sw, s.sh, s.tw, s.th));
    std::vector<float> tensor(6 * std::size_t{s.tw} * s.th, -1.0f);
    frames_to_tensor(a, b, s.sw, s.sh, s.tw, s.th, tensor, scratch);
    auto expected = reference_tensor(a, b, s.sw, s.sh, s.tw, s.th);
    ASSERT_EQ(tensor.size(), expected.size());
    for (std::size_t i = 0; i < tensor.size(); ++i) ASSERT_EQ(tensor[i], expected[i]) << "value " << i;
  }
}

TEST(RifeConvert, TheOutputRegionBecomesTheFrameTheFormulaGives) {
  struct Case {
    std::size_t W, H, rw, rh;
    std::uint32_t tw, th;
  };
  // Stretched back to the frame from the full planes or from a region short of columns and
  // rows; shrunk; the region's own size; a region of one value.
  const Case cases[] = {
      {448, 252, 448, 252, 1280, 720}, {17, 11, 15, 9, 41, 29}, {16, 10, 16, 8, 16, 10},
      {33, 21, 33, 21, 10, 7},         {9, 5, 9, 5, 9, 5},      {6, 4, 1, 1, 5, 3},
  };
  std::mt19937 rng(11);
  // Mostly within 0..1, some beyond both ends.
  std::uniform_real_distribution<float> value(-0.25f, 1.25f);
  ConvertScratch scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rw << "x" << c.rh << " of " << c.W << "x" << c.H << " -> " << c.tw << "x"
                                    << c.th);
    std::vector<float> values(3 * c.W * c.H + 5);  // a fourth plane's start after the three
    for (auto& v : values) v = value(rng);
    std::vector<std::uint8_t> frame(std::size_t{c.tw} * c.th * 4, 0);
    tensor_to_rgba(values, c.W, c.H, c.rw, c.rh, c.tw, c.th, frame, scratch);
    auto expected = reference_rgba(values, c.W, c.H, c.rw, c.rh, c.tw, c.th);
    for (std::size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(frame[i], expected[i]) << "byte " << i;
  }
}

}  // namespace
}  // namespace korvel_player::rife
