/*
 * Compares two RGBA pictures by the mean brightness difference over evenly spaced pixels.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "player/native/framegen/worker.hpp"

namespace korvel_player::native::framegen {

float scene_change_metric(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return 1.0f;
  if (a.size() < 4) return 0.0f;
  // Taken from the byte count but applied to pixels, so about 4096 pixels of a large picture are
  // read: 1920 × 1080 gives a step of 506 and 4099 pixels.
  std::size_t step = std::max<std::size_t>(a.size() / 16384, 1);
  std::size_t pixels = a.size() / 4;
  std::uint64_t sum = 0, visited = 0;
  auto luma = [](const std::uint8_t* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; };
  for (std::size_t i = 0; i < pixels; i += step) {
    sum += static_cast<std::uint64_t>(std::fabs(luma(&a[i * 4]) - luma(&b[i * 4])));
    ++visited;
  }
  return static_cast<float>(sum / visited) / 255.0f;  // the mean in whole luma steps
}

}  // namespace korvel_player::native::framegen
