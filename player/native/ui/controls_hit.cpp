/*
 * Maps a click to a player action by testing it against fixed rectangles, the first match winning.
 * The mini window, the open settings panel and the normal layout each have their own test, and
 * exactly one of them sees the click. The rectangles are written out separately from those for
 * drawing and hovering, so moving a control means changing it in each place.
 */
#include "player/native/ui/controls_hit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvel_player::native::ui {
namespace {

namespace act = input::ui;
using Action = std::optional<input::UiAction>;

// trunc(y) saturated to the 32-bit range, as a row number of the panel.
std::int64_t row_of(double y) {
  // NaN and values beyond the range are dealt with before the cast, which would otherwise be
  // undefined.
  if (std::isnan(y)) return 0;
  double t = std::trunc(y);
  t = std::clamp(t, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int64_t>(t);
}

// The fraction is taken over the clickable track, not the drawn one. In a normal window 1280 wide
// that track is 1140 long from x 70, so a click at 640 gives 0.5, or 720 s of a 1440 s video.
Action seek_fraction(double x, double left, std::int64_t track, double duration) {
  double fraction = std::clamp((x - left) / static_cast<double>(track), 0.0, 1.0);
  return act::SeekTo{fraction * duration};
}

Action hit_pip(const OverlayState& s, double x, double y) {
  const double W = s.width, H = s.height;
  if (Region{W - 56, W - 30, 4, 28}.contains(x, y)) return act::TogglePip{};
  if (Region{W - 28, W - 4, 4, 28}.contains(x, y)) return act::Close{};
  if (Region{6, 36, H - 34, H - 4}.contains(x, y)) return act::ToggleMute{};
  if (Region{38, 66, H - 32, H - 4}.contains(x, y)) return act::TogglePlay{};
  std::int64_t sw = pip::seek_hit_width(s.width);
  if (Region{100, 100.0 + static_cast<double>(sw), H - 28, H - 8}.contains(x, y) && s.duration > 0)
    return seek_fraction(x, 100, sw, s.duration);
  return std::nullopt;
}

Action hit_panel(const OverlayState& s, double x, double y) {
  auto [px, py] = normal::panel_origin(s.width, s.height);
  const double left = static_cast<double>(px), top = static_cast<double>(py);
  if (!Region{left, left + normal::panel_width, top, top + normal::panel_height}.contains(x, y))
    return act::ToggleSettings{};  // a click beside the panel closes it
  std::int64_t d = row_of(y) - py - normal::profile_rows_top;
  // Needed before the division: -5 / 32 truncates to 0 and would pick the first profile.
  if (d < 0) return std::nullopt;
  // The full 32 units of a row answer, including the gap under its highlight. With the panel's top
  // at 292, y 370.7 gives 370 - 292 - 36 = 42, which is row 1.
  if (d < 5 * normal::row_height) return act::SelectProfile{std::string(profile_rows[d / normal::row_height].id)};
  std::int64_t e = row_of(y) - py - normal::framegen_rows_top;
  if (e >= 0 && e < 3 * normal::row_height) {
    switch (e / normal::row_height) {
      case 0: return act::ToggleFramegen{};
      case 1: return act::SetFramegenMult{2};
      default: return act::SetFramegenMult{3};
    }
  }
  return std::nullopt;
}

Action hit_normal(const OverlayState& s, double x, double y) {
  const double W = s.width, H = s.height;
  // skip_visible also guarantees that the optional holds a value before it is read.
  if (skip_visible(s) && Region{W - 210, W - 20, H - 110, H - 74}.contains(x, y)) return act::SeekTo{s.skip->second};
  std::int64_t sw = normal::seek_hit_width(s.width);
  if (Region{70, 70.0 + static_cast<double>(sw), H - 66, H - 46}.contains(x, y) && s.duration > 0)
    return seek_fraction(x, 70, sw, s.duration);
  auto button = [&](double x0, double x1) { return Region{x0, x1, H - 42, H - 10}.contains(x, y); };
  if (button(16, 48)) return act::PrevEpisode{};
  if (button(52, 86)) return act::TogglePlay{};
  if (button(90, 122)) return act::NextEpisode{};
  if (button(128, 160)) return act::SeekBy{-5};
  if (button(164, 196)) return act::SeekBy{+5};
  if (button(202, 230)) return act::ToggleMute{};
  // The target is 24 units high around a bar of 4. A click at x 267 sets 35 / 70 = 0.5.
  if (Region{232, 302, H - 38, H - 14}.contains(x, y))
    return act::SetVolume{std::clamp(static_cast<float>((x - 232) / 70), 0.0f, 1.0f)};
  if (button(W - 46, W - 12)) return act::ToggleFullscreen{};
  if (button(W - 84, W - 50)) return act::TogglePip{};
  if (button(W - 122, W - 88)) return act::ToggleSettings{};
  // Tested last, so in a low window, where this square reaches into the bar, the bar's buttons
  // win.
  if (s.paused) {
    // Truncating halves, as the centre button is placed.
    double cx = static_cast<double>((std::int64_t{s.width} - 70) / 2);
    double cy = static_cast<double>((std::int64_t{s.height} - 70) / 2);
    if (Region{cx, cx + 70, cy, cy + 70}.contains(x, y)) return act::TogglePlay{};
  }
  return std::nullopt;
}

}  // namespace

std::optional<input::UiAction> hit_test(const OverlayState& state, double x, double y) {
  // The mini window is checked first, as in controls_view, so an open settings flag has no effect
  // there.
  if (state.pip) return hit_pip(state, x, y);
  if (state.settings_open) return hit_panel(state, x, y);
  return hit_normal(state, x, y);
}

}  // namespace korvel_player::native::ui
