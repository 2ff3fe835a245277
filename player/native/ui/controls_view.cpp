/*
 * Reduces the player state and cursor to just what the controls show: hover flags, finished labels
 * and whole-unit bar lengths. The cache compares these views, so a value that changes without
 * altering the picture must not enter them raw; a cursor moving within one button or a position
 * advancing within the same second and unit gives an equal view. controls_view picks the layout,
 * and normal_view adds the settings panel only while it is open.
 */
#include "player/native/ui/controls_view.hpp"

#include <algorithm>
#include <cmath>

#include "player/native/ui/primitives.hpp"

namespace korvel_player::native::ui {
namespace {

PipView pip_view(const OverlayState& s) {
  const double W = s.width, H = s.height, x = s.cursor_x, y = s.cursor_y;
  PipView v;
  v.title = s.title.empty() ? std::string() : truncate_chars(s.title, 32);
  v.leave_hovered = Region{W - 56, W - 32, 4, 26}.contains(x, y);
  v.close_hovered = Region{W - 28, W - 6, 4, 26}.contains(x, y);
  v.mute_hovered = Region{6, 32, H - 32, H - 6}.contains(x, y);
  v.sound_off = sound_off(s);
  v.play_hovered = Region{38, 64, H - 32, H - 6}.contains(x, y);
  v.paused = s.paused;
  v.position = time_label(s.position);
  v.duration = time_label(s.duration);
  // Uses the drawn track's width, not the clickable one, since the painter takes the result as a
  // length.
  v.progress = progress_width(pip::seek_width(s.width), s.position, s.duration);
  return v;
}

SettingsPanelView panel_view(const OverlayState& s) {
  auto [px, py] = normal::panel_origin(s.width, s.height);
  const double left = static_cast<double>(px);
  // Matches the highlight drawn by paint_panel, 252 by 30 units, so the gaps between rows light
  // nothing.
  auto hovered = [&](std::int64_t ry) {
    return Region{left + 4, left + 256, static_cast<double>(ry), static_cast<double>(ry + 30)}.contains(s.cursor_x,
                                                                                                        s.cursor_y);
  };
  SettingsPanelView v;
  for (std::size_t k = 0; k < v.profiles.size(); ++k) {
    v.profiles[k].hovered = hovered(py + normal::profile_rows_top + normal::row_height * std::int64_t(k));
    v.profiles[k].marked = s.profile == profile_rows[k].id;
  }
  for (std::size_t k = 0; k < v.framegen.size(); ++k)
    v.framegen[k].hovered = hovered(py + normal::framegen_rows_top + normal::row_height * std::int64_t(k));
  v.framegen[0].marked = s.framegen_enabled;
  // The multiplier is marked even while frame generation is off, so the panel still shows which
  // one is chosen.
  v.framegen[1].marked = s.framegen_mult == 2;
  v.framegen[2].marked = s.framegen_mult == 3;
  v.framegen_enabled = s.framegen_enabled;
  v.status_line = s.framegen_enabled ? s.framegen_status : std::string(framegen_off_line);
  return v;
}

NormalView normal_view(const OverlayState& s) {
  const double W = s.width, H = s.height, x = s.cursor_x, y = s.cursor_y;
  NormalView v;
  v.title = s.title.empty() ? std::string() : truncate_chars(s.title, 55);
  v.paused = s.paused;
  if (s.paused) {
    // Halved as integers, as paint_normal does: width 1281 gives 606, not 606.5.
    double bx = static_cast<double>((std::int64_t{s.width} - 68) / 2);
    double by = static_cast<double>((std::int64_t{s.height} - 68) / 2);
    v.centre_hovered = Region{bx, bx + 68, by, by + 68}.contains(x, y);
  }
  v.skip = skip_visible(s);
  v.skip_hovered = v.skip && Region{W - 210, W - 20, H - 110, H - 74}.contains(x, y);
  v.position = time_label(s.position);
  v.duration = time_label(s.duration);
  std::int64_t sw = normal::seek_width(s.width);
  // The sensitive strip is 18 units high around the thin track. The thickness is both the hover
  // flag and the size that the painter uses.
  v.seek_thickness = Region{68, 68.0 + static_cast<double>(sw), H - 64, H - 46}.contains(x, y) ? 6 : 4;
  v.progress = progress_width(sw, s.position, s.duration);

  // These ranges follow the drawn boxes; the click test has its own, which sit 2 units lower.
  auto button = [&](double x0, double x1) { return Region{x0, x1, H - 44, H - 12}.contains(x, y); };
  v.previous_enabled = previous_enabled(s);
  v.previous_hovered = button(16, 48);
  v.play_hovered = button(52, 86);
  v.next_enabled = next_enabled(s);
  v.next_hovered = button(90, 122);
  v.back_hovered = button(128, 160);
  v.forward_hovered = button(164, 196);
  v.mute_hovered = button(202, 228);
  v.sound_off = sound_off(s);
  // Muting shows an empty bar and 0% whatever the stored volume is.
  float level = s.muted ? 0.0f : std::clamp(s.volume, 0.0f, 1.0f);
  // std::clamp passes NaN through, and converting it to an integer below would be undefined.
  if (std::isnan(level)) level = 0;
  // A level of 0.5 fills 35 of the bar's 70 units and reads 50%.
  v.volume_fill = static_cast<std::int32_t>(std::round(70.0f * level));
  v.volume_label = std::to_string(static_cast<int>(std::round(100.0f * level))) + "%";
  v.fullscreen = s.fullscreen;
  v.fullscreen_hovered = button(W - 42, W - 8);
  v.pip_hovered = button(W - 80, W - 46);
  v.settings_hovered = button(W - 118, W - 84);
  v.settings_open = s.settings_open;
  if (s.profile != "off") v.profile_badge = profile_badge_label(s.profile);
  if (s.framegen_enabled) v.framegen_badge = FramegenBadge{s.framegen_active, s.framegen_mult};
  // While the panel is closed its contents stay out of the view, so a new status line causes no
  // repaint.
  if (s.settings_open) v.panel = panel_view(s);
  return v;
}

}  // namespace

ControlsView controls_view(const OverlayState& state) {
  ControlsView view;
  view.width = state.width;
  view.height = state.height;
  // The size check comes first, so it holds for the mini window too. Width and height are stored
  // outside the layout, so a resize changes the view even when nothing is drawn.
  if (state.width < 100 || state.height < 100) view.layout = NoControls{};
  else if (state.pip) view.layout = pip_view(state);
  else view.layout = normal_view(state);
  return view;
}

}  // namespace korvel_player::native::ui
