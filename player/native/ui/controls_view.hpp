// What the controls picture shows for one state: every label, hover and mark already decided.
// The painter reads nothing else, so two equal views paint the same pixels; the cache relies on it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "player/native/ui/controls_layout.hpp"

namespace korvel_player::native::ui {

struct PanelRow {
  bool hovered = false;
  bool marked = false;
  bool operator==(const PanelRow&) const = default;
};

struct SettingsPanelView {
  std::array<PanelRow, 5> profiles;
  std::array<PanelRow, 3> framegen;
  bool framegen_enabled = false;
  std::string status_line;
  bool operator==(const SettingsPanelView&) const = default;
};

struct FramegenBadge {
  bool active = false;
  std::uint32_t mult = 2;
  bool operator==(const FramegenBadge&) const = default;
};

struct NormalView {
  std::string title;  // shortened; empty shows none
  bool paused = false;
  bool centre_hovered = false;
  bool skip = false;
  bool skip_hovered = false;
  std::string position, duration;
  std::int32_t seek_thickness = 4;
  std::int32_t progress = 0;
  bool previous_enabled = true, previous_hovered = false;
  bool play_hovered = false;
  bool next_enabled = true, next_hovered = false;
  bool back_hovered = false, forward_hovered = false;
  bool mute_hovered = false, sound_off = false;
  std::int32_t volume_fill = 0;
  std::string volume_label;
  bool fullscreen = false, fullscreen_hovered = false;
  bool pip_hovered = false;
  bool settings_hovered = false, settings_open = false;
  std::optional<std::string> profile_badge;
  std::optional<FramegenBadge> framegen_badge;
  std::optional<SettingsPanelView> panel;
  bool operator==(const NormalView&) const = default;
};

struct PipView {
  std::string title;
  bool leave_hovered = false, close_hovered = false;
  bool mute_hovered = false, sound_off = false;
  bool play_hovered = false, paused = false;
  std::string position, duration;
  std::int32_t progress = 0;
  bool operator==(const PipView&) const = default;
};

// Nothing is drawn in a window under 100 × 100.
struct NoControls {
  bool operator==(const NoControls&) const = default;
};

struct ControlsView {
  std::uint32_t width = 0, height = 0;  // layout units
  std::variant<NoControls, NormalView, PipView> layout;
  bool operator==(const ControlsView&) const = default;
};

ControlsView controls_view(const OverlayState& state);

}  // namespace korvel_player::native::ui
