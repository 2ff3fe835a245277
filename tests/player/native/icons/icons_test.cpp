#include "player/native/icons/icons.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace korvel_player::native::icons {
namespace {

using Points = std::vector<std::pair<float, float>>;

void expect_points(const IconPolyline& line, const Points& expected) {
  ASSERT_EQ(line.points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(line.points[i].first, expected[i].first, 1e-4) << i;
    EXPECT_NEAR(line.points[i].second, expected[i].second, 1e-4) << i;
  }
}

TEST(ParseSvgPath, CommandsAndNumbers) {
  auto check = parse_svg_path("M20 6 9 17l-5-5");
  expect_points(check, {{20, 6}, {9, 17}, {4, 12}});
  EXPECT_EQ(check.corners, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(check.closed);

  std::string_view numbers = ".705.705 0 0 0-1.203-.498";
  std::size_t pos = 0;
  std::vector<float> read;
  for (int i = 0; i < 7; ++i) read.push_back(read_number(numbers, pos));
  EXPECT_EQ(read, (std::vector<float>{0.705f, 0.705f, 0, 0, 0, -1.203f, -0.498f}));
  std::size_t sign = 0;
  EXPECT_EQ(read_number("-x", sign), 0.0f);

  // "c0 1.1.9 2 2 2": control points (0, 1.1) and (0.9, 2), end (2, 2), relative; ten points.
  auto curve = parse_svg_path("M1 1c0 1.1.9 2 2 2");
  ASSERT_EQ(curve.points.size(), 11u);
  EXPECT_NEAR(curve.points.back().first, 3, 1e-5);
  EXPECT_NEAR(curve.points.back().second, 3, 1e-5);
  EXPECT_EQ(std::count(curve.corners.begin(), curve.corners.end(), true), 2);

  auto lines = parse_svg_path("M15 3h6v6");
  expect_points(lines, {{15, 3}, {21, 3}, {21, 9}});
  auto closed = parse_svg_path("M5 19z");
  EXPECT_TRUE(closed.closed);
  expect_points(closed, {{5, 19}, {5, 19}});
  // A letter without parameters appends nothing; an unknown letter is skipped.
  expect_points(parse_svg_path("M1 2 L X 7 8 L3 4"), {{1, 2}, {3, 4}});
}

TEST(ParseSvgPath, ArcsEndWhereAsked) {
  // A quarter of a circle of radius 2, and one whose radii are too small (a half ellipse).
  auto quarter = parse_svg_path("M0 0a2 2 0 0 1 2 2");
  ASSERT_EQ(quarter.points.size(), 17u);
  EXPECT_NEAR(quarter.points.back().first, 2, 1e-4);
  EXPECT_NEAR(quarter.points.back().second, 2, 1e-4);
  // Clockwise on screen (sweep 1): the centre is (0, 2), the midpoint at 45°.
  EXPECT_NEAR(quarter.points[8].first, 2 * std::sin(M_PI / 4), 1e-3);
  EXPECT_NEAR(quarter.points[8].second, 2 - 2 * std::cos(M_PI / 4), 1e-3);
  auto half = parse_svg_path("M0 0A1 1 0 0 1 4 0");
  EXPECT_NEAR(half.points.back().first, 4, 1e-4);
  float lowest = 0;
  for (auto [x, y] : half.points) lowest = std::min(lowest, y);
  EXPECT_NEAR(lowest, -2, 1e-3);
  auto straight = parse_svg_path("M0 0a0 2 0 0 1 3 4");
  expect_points(straight, {{0, 0}, {3, 4}});
}

TEST(Outlines, RectsAndCircles) {
  auto pill = rect_outline(0, 0, 4, 10, 5);  // rx above half the width: round ends of radius 2
  EXPECT_TRUE(pill.closed);
  EXPECT_EQ(pill.points.size(), 2u + 4u * 6u + 3u);  // the top edge, four corners, three more edges
  EXPECT_NEAR(pill.points.front().first, 2, 1e-5);
  auto sharp = rect_outline(1, 1, 3, 3, 0);
  for (auto [x, y] : sharp.points) EXPECT_TRUE((x == 1 || x == 4) || (y == 1 || y == 4));
  auto ring = circle_outline(12, 12, 3);
  EXPECT_EQ(ring.points.size(), 25u);
  EXPECT_TRUE(ring.closed);
  for (auto [x, y] : ring.points) EXPECT_NEAR(std::hypot(x - 12, y - 12), 3, 1e-4);
  EXPECT_EQ(icon_cache()[settings].size(), 2u);
  EXPECT_EQ(icon_cache()[settings][1].points.size(), 25u);
}

struct Image {
  std::uint32_t w, h;
  std::vector<std::uint8_t> bytes;
  Image(std::uint32_t w_, std::uint32_t h_) : w(w_), h(h_), bytes(std::size_t{w_} * h_ * 4, 0) {}
  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const { return bytes[4 * (std::size_t{y} * w + x) + 3]; }
  std::size_t painted() const {
    std::size_t n = 0;
    for (std::size_t i = 3; i < bytes.size(); i += 4) n += bytes[i] != 0;
    return n;
  }
};

TEST(DrawIcon, StrokesFillsAndBlending) {
  // The settings circle at size 17, scale 3: a stroke 4.25 pixels wide around radius 6.375.
  Image gear(160, 160);
  draw_icon(gear.bytes.data(), gear.bytes.size(), 160, 160, settings, 26, 26, 17, 3, {255, 255, 255, 255});
  const float f = 17.0f / 24 * 3;
  EXPECT_EQ(gear.alpha(78, 78), 0) << "the hole in the middle";
  EXPECT_EQ(gear.alpha(78 + static_cast<std::uint32_t>(std::lround(3 * f)), 78), 255) << "on the circle";
  // Play is filled: solid inside, fading over its rim.
  Image play_icon(100, 100);
  draw_icon(play_icon.bytes.data(), play_icon.bytes.size(), 100, 100, play, 25, 25, 24, 2, {255, 0, 0, 255});
  EXPECT_EQ(play_icon.alpha(50, 50), 255);
  EXPECT_EQ(play_icon.bytes[4 * (50 * 100 + 50)], 255);
  EXPECT_EQ(play_icon.alpha(5, 5), 0);
  // Transparent paints nothing; a second draw blends again over the rim.
  Image none(50, 50);
  draw_icon(none.bytes.data(), none.bytes.size(), 50, 50, check, 25, 25, 24, 1, {255, 255, 255, 0});
  EXPECT_EQ(none.painted(), 0u);
  Image once(50, 50), twice(50, 50);
  draw_icon(once.bytes.data(), once.bytes.size(), 50, 50, close, 25, 25, 24, 1, {255, 255, 255, 128});
  draw_icon(twice.bytes.data(), twice.bytes.size(), 50, 50, close, 25, 25, 24, 1, {255, 255, 255, 128});
  draw_icon(twice.bytes.data(), twice.bytes.size(), 50, 50, close, 25, 25, 24, 1, {255, 255, 255, 128});
  EXPECT_GT(once.painted(), 50u);
  EXPECT_GT(twice.alpha(25, 25), once.alpha(25, 25));
  // For a look: KORVEL_TEST_PICTURES names a folder for a sheet of all twelve (raw RGBA, 864x72).
  if (const char* folder = std::getenv("KORVEL_TEST_PICTURES")) {
    Image sheet(864, 72);
    for (std::uint8_t id = 0; id < icon_count; ++id)
      draw_icon(sheet.bytes.data(), sheet.bytes.size(), 864, 72, id, 12 + 24 * id, 12, 20, 3, {255, 255, 255, 255});
    std::ofstream(std::string(folder) + "/icons-864x72.rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(sheet.bytes.data()), static_cast<std::streamsize>(sheet.bytes.size()));
  }
  // Every icon draws something, clipped at the border without harm.
  for (std::uint8_t id = 0; id < icon_count; ++id) {
    Image image(40, 40);
    draw_icon(image.bytes.data(), image.bytes.size(), 40, 40, id, 2, 38, 24, 1, {255, 255, 255, 255});
    EXPECT_GT(image.painted(), 10u) << int(id);
  }
}

}  // namespace
}  // namespace korvel_player::native::icons
