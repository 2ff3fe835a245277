// The twelve outline icons of the on-screen controls: SVG path, rect and circle elements
// flattened once into polylines, then painted at any size with anti-aliased round strokes (or,
// for play and pause, filled).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel_player::native::icons {

enum IconId : std::uint8_t {
  play = 0,
  pause = 1,
  skip_back = 2,
  skip_forward = 3,
  volume_on = 4,
  volume_off = 5,
  maximize = 6,
  minimize = 7,
  picture_in_picture = 8,
  settings = 9,
  close = 10,
  check = 11,
};
inline constexpr std::size_t icon_count = 12;

struct IconPolyline {
  std::vector<std::pair<float, float>> points;  // 24 × 24 icon units, y down
  std::vector<bool> corners;                    // one per point: a command or edge ends there
  bool closed = false;
};

// One path's polyline: M L H V C S Q T A Z, absolute and relative.
IconPolyline parse_svg_path(std::string_view data);
// A number at `pos` (whitespace skipped, optional sign, digits with at most one point); 0 when
// nothing but a sign is there. Advances `pos`.
float read_number(std::string_view data, std::size_t& pos);
IconPolyline rect_outline(float x, float y, float width, float height, float rx);
IconPolyline circle_outline(float cx, float cy, float r);
// Six points of the arc after its start, not corners.
void flatten_arc(IconPolyline& line, float cx, float cy, float r, float start, float end);

// The icons' polylines by id, built on first use.
const std::array<std::vector<IconPolyline>, icon_count>& icon_cache();

// Paints icon `id` centred at (cx, cy) layout units, `size` units wide, at supersampling `scale`.
void draw_icon(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height, std::uint8_t id,
               std::int32_t cx, std::int32_t cy, std::int32_t size, float scale, std::array<std::uint8_t, 4> colour);

}  // namespace korvel_player::native::icons
