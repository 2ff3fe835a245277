#include "player/native/ui/primitives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvel_player::native::ui {
namespace {

struct Image {
  std::uint32_t width, height;
  std::vector<std::uint8_t> bytes;
  Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), bytes(std::size_t{w} * h * 4, 0) {}
  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const { return bytes[4 * (std::size_t{y} * width + x) + 3]; }
  std::size_t painted() const {
    std::size_t n = 0;
    for (std::size_t i = 3; i < bytes.size(); i += 4) n += bytes[i] != 0;
    return n;
  }
};

constexpr std::uint32_t white = 0xFFFFFFFF;

TEST(ToPixels, RoundsHalfAwayAndSaturates) {
  EXPECT_EQ(to_pixels(2.5, 1), 3);
  EXPECT_EQ(to_pixels(-2.5, 1), -3);
  EXPECT_EQ(to_pixels(7, 1.5f), 11);  // 10.5
  EXPECT_EQ(to_pixels(3e9, 1), 2147483647);
  EXPECT_EQ(to_pixels(-3e9, 1), -2147483647 - 1);
  EXPECT_EQ(to_pixels(std::nan(""), 2), 0);
}

TEST(FillRoundedRect, DiscsCornersAndClipping) {
  // A 68 × 68 square with radius 34 is a disc: its corners stay clear, its middle row is full.
  for (float scale : {1.0f, 2.0f}) {
    Image image(200, 200);
    fill_rounded_rect(image.bytes.data(), image.bytes.size(), 200, 200, 10, 10, 68, 68, 34, scale, white);
    auto px = [&](int v) { return static_cast<std::uint32_t>(to_pixels(v, scale)); };
    EXPECT_EQ(image.alpha(px(10), px(10)), 0) << scale;
    EXPECT_EQ(image.alpha(px(78) - 1, px(78) - 1), 0) << scale;
    // Even sides leave no row at distance 0 from the centre: the widest rows stop one pixel short.
    EXPECT_EQ(image.alpha(px(10), px(44)), 0) << scale;
    EXPECT_EQ(image.alpha(px(10) + 1, px(44)), 255) << scale;
    EXPECT_EQ(image.alpha(px(78) - 2, px(44)), 255) << scale;
    // Distances count from the pixel next to the centre line: a disc of radius R − ½.
    double r = 34 * scale - 0.5;
    EXPECT_NEAR(static_cast<double>(image.painted()), M_PI * r * r, 0.02 * M_PI * r * r) << scale;
  }
  // Radius 0 or 1: a rectangle without its four corner pixels.
  for (int radius : {0, 1}) {
    Image image(20, 20);
    fill_rounded_rect(image.bytes.data(), image.bytes.size(), 20, 20, 2, 3, 10, 5, radius, 1, white);
    EXPECT_EQ(image.painted(), 10u * 5u - 4u) << radius;
    EXPECT_EQ(image.alpha(2, 3), 0);
    EXPECT_EQ(image.alpha(3, 3), 255);
  }
  // Hanging over the border is clipped; wholly outside or transparent paints nothing.
  Image image(20, 20);
  fill_rounded_rect(image.bytes.data(), image.bytes.size(), 20, 20, -5, 15, 10, 10, 0, 1, white);
  EXPECT_EQ(image.painted(), 5u * 5u - 1u);
  Image untouched(20, 20);
  fill_rounded_rect(untouched.bytes.data(), untouched.bytes.size(), 20, 20, 30, 0, 10, 10, 2, 1, white);
  fill_rounded_rect(untouched.bytes.data(), untouched.bytes.size(), 20, 20, 0, 0, 10, 10, 2, 1, 0x00FFFFFF);
  EXPECT_EQ(untouched.painted(), 0u);
}

TEST(StrokeRoundedRect, ARingOnePixelWide) {
  for (float scale : {1.0f, 2.0f, 3.0f}) {
    Image image(120, 120);
    stroke_rounded_rect(image.bytes.data(), image.bytes.size(), 120, 120, 5, 5, 30, 20, 6, scale, white);
    std::uint32_t x0 = to_pixels(5, scale), y0 = x0, x1 = x0 + to_pixels(30, scale), y1 = y0 + to_pixels(20, scale);
    std::uint32_t mid_x = (x0 + x1) / 2, mid_y = (y0 + y1) / 2;
    EXPECT_EQ(image.alpha(mid_x, y0), 255) << scale;
    EXPECT_EQ(image.alpha(mid_x, y1 - 1), 255) << scale;
    EXPECT_EQ(image.alpha(x0, mid_y), 255) << scale;
    EXPECT_EQ(image.alpha(x1 - 1, mid_y), 255) << scale;
    EXPECT_EQ(image.alpha(mid_x, y0 + 1), 0) << scale << ": the ring is one pixel wide";
    EXPECT_EQ(image.alpha(x0 + 1, mid_y), 0) << scale;
    EXPECT_EQ(image.alpha(mid_x, mid_y), 0) << scale;
    EXPECT_EQ(image.alpha(x0, y0), 0) << scale << ": the corner is rounded";
  }
}

TEST(FillRect, RangesAndBlend) {
  Image image(10, 10);
  fill_rect(image.bytes.data(), image.bytes.size(), 10, 10, -3, 2, 5, 3, 1, white);
  EXPECT_EQ(image.painted(), 2u * 3u);  // columns 0 and 1 only
  EXPECT_EQ(image.alpha(0, 2), 255);
  fill_rect(image.bytes.data(), image.bytes.size(), 10, 10, 8, 8, 10, 10, 1, white);
  EXPECT_EQ(image.painted(), 6u + 4u);
  // Straight alpha over what is there: half red over opaque blue.
  Image blend(2, 2);
  fill_rect(blend.bytes.data(), blend.bytes.size(), 2, 2, 0, 0, 2, 2, 1, 0xFFFF0000);  // opaque blue
  fill_rect(blend.bytes.data(), blend.bytes.size(), 2, 2, 0, 0, 1, 1, 1, 0x800000FF);  // red at 128
  EXPECT_EQ(std::vector<std::uint8_t>(blend.bytes.begin(), blend.bytes.begin() + 4),
            (std::vector<std::uint8_t>{128, 0, 127, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(blend.bytes.begin() + 4, blend.bytes.begin() + 8),
            (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST(FillVerticalGradient, RowsAndAlphas) {
  Image image(3, 60);
  fill_vertical_gradient(image.bytes.data(), image.bytes.size(), 3, 60, 10, 50, 200, 0, 1, 0x00102030);
  EXPECT_EQ(image.alpha(0, 9), 0);
  EXPECT_EQ(image.alpha(0, 10), 200);
  EXPECT_EQ(image.alpha(2, 10), 200);
  EXPECT_EQ(image.alpha(1, 49), 5);
  EXPECT_EQ(image.alpha(0, 50), 0);
  EXPECT_EQ(image.bytes[4 * 10 * 3 + 0], 0x30 * 200 / 255);  // red byte, blended over transparent
  // Clipped at the bottom, nothing for an empty band.
  Image clipped(1, 20);
  fill_vertical_gradient(clipped.bytes.data(), clipped.bytes.size(), 1, 20, 5, 100, 255, 255, 2, white);
  EXPECT_EQ(clipped.painted(), 10u);
  fill_vertical_gradient(clipped.bytes.data(), clipped.bytes.size(), 1, 20, 15, 15, 255, 255, 1, 0);
}

TEST(TruncateChars, KeepsFewerThanNCharacters) {
  std::string title31(31, 'a');
  std::string title32(32, 'b');
  EXPECT_EQ(truncate_chars(title31, 32), title31);
  EXPECT_EQ(truncate_chars(title32, 32), std::string(31, 'b') + "...");
  EXPECT_EQ(truncate_chars("Атака титанов", 6), "Атака...");
  EXPECT_EQ(truncate_chars("Атака", 6), "Атака");
  EXPECT_EQ(truncate_chars("", 1), "");
}

}  // namespace
}  // namespace korvel_player::native::ui
