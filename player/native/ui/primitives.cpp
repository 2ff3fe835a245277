/*
 * Paints the controls' shapes straight into an RGBA8 buffer, without anti-aliasing. The rounded
 * shapes go through box_of, which scales the layout values and clips them to the image, and
 * corner_distance, which decides pixel by pixel what belongs to the shape; the plain rectangle and
 * the gradient clip for themselves. Pixels are written by detail::paint_pixel, which relies on
 * that clipping for its coordinates. A shape visits a pixel at most once, so a translucent colour
 * is not blended twice within it.
 */
#include "player/native/ui/primitives.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "player/native/ui/paint.hpp"

namespace korvel_player::native::ui {
namespace {

struct Colour {
  std::uint8_t r, g, b;
  std::uint32_t a;
};

// For example 0x80FF0000 unpacks to r 0, g 0, b 255 and a 128.
Colour unpack(std::uint32_t c) {
  return {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
          static_cast<std::uint8_t>((c >> 16) & 0xFF), (c >> 24) & 0xFF};
}

// The shape's pixel box with its corner radius, and the part of it inside the image.
struct Box {
  // The unclipped edges, kept beside the clipped ranges because the corners must be measured from
  // the true shape even when part of it lies outside the image. Ends are exclusive.
  std::int64_t x0, y0, x1, y1, radius;
  std::int64_t c_begin, c_end, r_begin, r_end;
  bool empty() const { return c_begin >= c_end || r_begin >= r_end; }
};

Box box_of(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
           std::int32_t radius, float scale) {
  Box b;
  b.x0 = to_pixels(x, scale);
  b.y0 = to_pixels(y, scale);
  // The size is rounded apart from the position, so a shape keeps its pixel size wherever it is
  // placed. The 64-bit sum cannot overflow, since to_pixels stays within 32 bits.
  b.x1 = b.x0 + to_pixels(w, scale);
  b.y1 = b.y0 + to_pixels(h, scale);
  // At least 1, so that the ring's inner radius, radius − 1, does not go below 0.
  b.radius = std::max<std::int64_t>(to_pixels(radius, scale), 1);
  b.c_begin = std::max<std::int64_t>(b.x0, 0);
  b.c_end = std::min<std::int64_t>(b.x1, width);
  b.r_begin = std::max<std::int64_t>(b.y0, 0);
  b.r_end = std::min<std::int64_t>(b.y1, height);
  return b;
}

// Distance into the corner along one axis: positive only inside the corner band.
std::int64_t corner_distance(std::int64_t v, std::int64_t lo, std::int64_t hi, std::int64_t radius) {
  // Counts from 1 at the band's inner pixel up to radius at the outermost one, the same on both
  // sides. For lo 0, hi 10 and radius 3, pixels 0, 1, 2 give 3, 2, 1, pixels 3 to 6 give 0, and 7,
  // 8, 9 give 1, 2, 3.
  if (v < lo + radius) return lo + radius - v;
  if (v < hi - radius) return 0;
  return v - (hi - radius) + 1;
}

}  // namespace

std::int32_t to_pixels(double v, float scale) {
  double p = std::round(v * static_cast<double>(scale));
  // Converting NaN or an out-of-range double to an integer is undefined, so these cases are
  // settled before the cast.
  if (std::isnan(p)) return 0;
  if (p >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (p <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(p);
}

void fill_rounded_rect(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height,
                       std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t radius, float scale,
                       std::uint32_t colour) {
  Colour c = unpack(colour);
  if (c.a == 0) return;
  Box b = box_of(width, height, x, y, w, h, radius, scale);
  if (b.empty()) return;
  const std::int64_t r2 = b.radius * b.radius;
  for (std::int64_t row = b.r_begin; row < b.r_end; ++row) {
    // Outside the corner bands dx or dy is 0 and the test below passes, so one circle test covers
    // the whole shape. With radius 3, the corner offset (2, 2) gives 8 ≤ 9 and is filled, while
    // (3, 1) gives 10 and is left out.
    std::int64_t dy = corner_distance(row, b.y0, b.y1, b.radius);
    for (std::int64_t col = b.c_begin; col < b.c_end; ++col) {
      std::int64_t dx = corner_distance(col, b.x0, b.x1, b.radius);
      if (dx * dx + dy * dy <= r2)
        detail::paint_pixel(image, length, width, static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row), c.r,
                            c.g, c.b, c.a);
    }
  }
}

void stroke_rounded_rect(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height,
                         std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t radius,
                         float scale, std::uint32_t colour) {
  Colour c = unpack(colour);
  if (c.a == 0) return;
  Box b = box_of(width, height, x, y, w, h, radius, scale);
  if (b.empty()) return;
  const std::int64_t r2 = b.radius * b.radius;
  const std::int64_t inner2 = (b.radius - 1) * (b.radius - 1);
  for (std::int64_t row = b.r_begin; row < b.r_end; ++row) {
    std::int64_t dy = corner_distance(row, b.y0, b.y1, b.radius);
    for (std::int64_t col = b.c_begin; col < b.c_end; ++col) {
      std::int64_t dx = corner_distance(col, b.x0, b.x1, b.radius);
      std::int64_t d2 = dx * dx + dy * dy;
      // Corner pixels lie between the two radii: for radius 3 that is 4 to 9, so (1, 2) with 5 is
      // drawn and (1, 1) with 2 is not. The straight edges are limited to the stretches outside
      // the corner bands, where the arcs take over.
      bool corner = dx > 0 && dy > 0 && inner2 <= d2 && d2 <= r2;
      bool edge_row = (row == b.y0 || row == b.y1 - 1) && dx == 0;
      bool edge_col = dy == 0 && (col == b.x0 || col == b.x1 - 1);
      if (corner || edge_row || edge_col)
        detail::paint_pixel(image, length, width, static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row), c.r,
                            c.g, c.b, c.a);
    }
  }
}

void fill_rect(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height, std::int32_t x,
               std::int32_t y, std::int32_t w, std::int32_t h, float scale, std::uint32_t colour) {
  Colour c = unpack(colour);
  if (c.a == 0) return;
  const double s = scale;
  // Both edges are rounded from their own layout position, unlike in box_of, so touching
  // rectangles meet without gap or overlap. At scale 1.5, x 1 with w 1 covers pixel 2 alone, and a
  // neighbour at x 2 starts at pixel 3. The sums are made in double, so x + w cannot overflow.
  auto begin = [&](double v) { return static_cast<std::int64_t>(std::round(std::max(0.0, v * s))); };
  auto end = [&](double v, double limit) {
    return static_cast<std::int64_t>(std::round(std::min(limit, std::max(0.0, v * s))));
  };
  std::int64_t c0 = begin(x), c1 = end(static_cast<double>(x) + w, width);
  std::int64_t r0 = begin(y), r1 = end(static_cast<double>(y) + h, height);
  for (std::int64_t row = r0; row < r1; ++row)
    for (std::int64_t col = c0; col < c1; ++col)
      detail::paint_pixel(image, length, width, static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row), c.r,
                          c.g, c.b, c.a);
}

void fill_vertical_gradient(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height,
                            std::int32_t y0, std::int32_t y1, std::uint8_t alpha0, std::uint8_t alpha1, float scale,
                            std::uint32_t colour) {
  Colour c = unpack(colour);
  std::int64_t first = to_pixels(y0, scale);
  if (first < 1) first = 0;
  std::int64_t last = std::min<std::int64_t>(to_pixels(y1, scale), height);
  if (first >= last) return;
  for (std::int64_t row = first; row < last; ++row) {
    // The ramp runs over the rows left after clipping and stops one step short of alpha1: four
    // rows from 0 to 200 get 0, 50, 100 and 150.
    double t = static_cast<double>(row - first) / static_cast<double>(last - first);
    long a = std::clamp(std::lround(t * alpha1 + (1 - t) * alpha0), 0L, 255L);
    if (a == 0) continue;
    for (std::uint32_t col = 0; col < width; ++col)
      detail::paint_pixel(image, length, width, col, static_cast<std::uint32_t>(row), c.r, c.g, c.b,
                          static_cast<std::uint32_t>(a));
  }
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  // The "..." comes on top of the kept characters, so the result can be longer than n. With n = 4,
  // "abc" is returned whole and "abcd" becomes "abc...".
  const std::size_t keep = n > 0 ? n - 1 : 0;
  std::size_t chars = 0, cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    // The cut falls on the first byte of a character, so a multi-byte character is not split.
    if (chars == keep) cut = std::min(cut, i);
    ++chars;
  }
  if (chars <= keep) return std::string(text);
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace korvel_player::native::ui
