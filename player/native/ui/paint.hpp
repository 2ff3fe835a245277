// One pixel of an RGBA8 image painted with a straight-alpha colour: opaque colours replace the
// pixel, others blend in integer arithmetic. Shared by the text and the drawing primitives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace korvel_player::native::ui::detail {

// (x, y) must be inside width × height; the pixel is skipped when its bytes pass `length`.
inline void paint_pixel(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t x,
                        std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t a) {
  std::size_t at = 4 * (static_cast<std::size_t>(y) * width + x);
  if (a == 0 || at + 4 > length) return;
  std::uint8_t* p = image + at;
  if (a >= 255) {
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    return;
  }
  p[0] = static_cast<std::uint8_t>((r * a + p[0] * (255 - a)) / 255);
  p[1] = static_cast<std::uint8_t>((g * a + p[1] * (255 - a)) / 255);
  p[2] = static_cast<std::uint8_t>((b * a + p[2] * (255 - a)) / 255);
  p[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, a + p[3] * (255 - a) / 255));
}

}  // namespace korvel_player::native::ui::detail
