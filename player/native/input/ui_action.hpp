// What a click on the on-screen controls asks for, and what the hit test is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace korvel_player::native::input {

namespace ui {
struct TogglePlay {};
struct SeekBy {
  double seconds = 0;
};
struct SeekTo {
  double seconds = 0;
};
struct ToggleMute {};
struct SetVolume {
  float level = 0;
};
struct ToggleSettings {};
struct SelectProfile {
  std::string id;
};
struct ToggleFramegen {};
struct SetFramegenMult {
  std::uint32_t mult = 2;
};
struct ToggleFullscreen {};
struct TogglePip {};
struct Close {};
struct PrevEpisode {};
struct NextEpisode {};
}  // namespace ui

using UiAction = std::variant<ui::TogglePlay, ui::SeekBy, ui::SeekTo, ui::ToggleMute, ui::SetVolume,
                              ui::ToggleSettings, ui::SelectProfile, ui::ToggleFramegen, ui::SetFramegenMult,
                              ui::ToggleFullscreen, ui::TogglePip, ui::Close, ui::PrevEpisode, ui::NextEpisode>;

// The state the controls are laid out from.
struct ControlState {
  float volume = 1;
  bool muted = false;
  bool fullscreen = false;
  bool pip = false;
  std::string profile;
  std::string title;
  double cursor_x = 0;  // physical pixels
  double cursor_y = 0;
  std::uint32_t width = 0;  // the window's inner size, physical pixels
  std::uint32_t height = 0;
  double position = 0;
  double duration = 0;
  std::optional<std::pair<double, double>> skip;  // only when both ends are given, start < end
  std::optional<std::size_t> episode_index;
  std::optional<std::size_t> episode_count;
  bool settings_open = false;
  bool framegen_enabled = false;
  std::uint32_t framegen_mult = 2;
  std::string framegen_status;
  bool framegen_active = false;
  bool paused = false;
  bool visible = false;
};

}  // namespace korvel_player::native::input
