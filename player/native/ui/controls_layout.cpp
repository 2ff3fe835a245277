/*
 * Holds the arithmetic and wording that drawing, hover and click tests share, so that they agree
 * on positions and states. The functions keep no state and give a defined result for unknown or
 * unusual values.
 */
#include "player/native/ui/controls_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace korvel_player::native::ui {

std::string time_label(double seconds) {
  double t = std::max(seconds, 0.0);  // NaN becomes 0 as well
  // std::max returns its first argument when that is NaN, so this test is what turns it into 0.
  if (!(t >= 0)) t = 0;
  constexpr double top = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  // The limit becomes 2^64 as a double, and casting that or more would be undefined, so such
  // values saturate.
  std::uint64_t secs = t >= top ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(t);
  // The page's form: minutes without a leading zero under an hour (0:18, 24:00).
  if (secs < 3600) return fmt::format("{}:{:02}", secs / 60, secs % 60);
  // 5025 s gives 1, 83 % 60 = 23 and 45, shown as 1:23:45.
  return fmt::format("{}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
}

std::string profile_badge_label(std::string_view profile) {
  if (profile == "quality") return "Anime4K Quality";
  if (profile == "balanced") return "Anime4K Balanced";
  if (profile == "performance") return "Anime4K S";
  if (profile == "animejanai_hd_v3") return "Anime4K VL";
  return std::string(profile);
}

std::string_view framegen_row_label(std::size_t row, bool enabled) {
  switch (row) {
    case 0: return enabled ? "Выключить плавность" : "Включить плавность";
    case 1: return "×2 — удвоение кадров (24→48)";
    default: return "×3 — утроение кадров (24→72)";
  }
}

namespace normal {

Point panel_origin(std::uint32_t width, std::uint32_t height) {
  // Signed 64-bit values let a small window go negative here instead of wrapping. A 1280 × 720
  // window gives (1000, 292).
  std::int64_t px = static_cast<std::int64_t>(width) - 280;
  std::int64_t py = static_cast<std::int64_t>(height) - 428;
  return {px >= 11 ? px : 10, py >= 11 ? py : 10};
}

std::int64_t seek_width(std::uint32_t width) { return std::max<std::int64_t>(10, std::int64_t{width} - 136); }
// The floor of 10 also keeps the divisor in seek_fraction above zero.
std::int64_t seek_hit_width(std::uint32_t width) { return std::max<std::int64_t>(10, std::int64_t{width} - 140); }

}  // namespace normal

namespace pip {
std::int64_t seek_width(std::uint32_t width) { return std::max<std::int64_t>(10, std::int64_t{width} - 150); }
std::int64_t seek_hit_width(std::uint32_t width) { return std::max<std::int64_t>(10, std::int64_t{width} - 142); }
}  // namespace pip

std::int32_t progress_width(std::int64_t track, double time, double duration) {
  // Written as a negation so that a NaN duration is caught along with zero and negative ones.
  if (!(duration > 0)) return 0;
  double fraction = std::clamp(time / duration, 0.0, 1.0);
  if (std::isnan(fraction)) return 0;
  return static_cast<std::int32_t>(std::round(static_cast<double>(track) * fraction));
}

bool skip_visible(const OverlayState& state) {
  // The end is excluded, so the button is gone once its own seek lands there.
  return state.skip && state.skip->first <= state.position && state.position < state.skip->second;
}

bool previous_enabled(const OverlayState& state) { return !(state.episode_index && *state.episode_index == 0); }

bool next_enabled(const OverlayState& state) {
  // With the index or the count unknown the button stays enabled.
  return !(state.episode_index && state.episode_count && *state.episode_index + 1 >= *state.episode_count);
}

bool sound_off(const OverlayState& state) { return state.muted || state.volume <= 0.001f; }

}  // namespace korvel_player::native::ui
