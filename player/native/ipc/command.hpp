// The commands the player carries out, and how a request object of the control socket names one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json/value.hpp"

namespace korvel_player::native::ipc {

namespace cmd {
struct Toggle {
  bool operator==(const Toggle&) const = default;
};
struct Pause {
  bool pause = true;  // false plays
  bool operator==(const Pause&) const = default;
};
struct Seek {
  double delta = 0;  // seconds
  bool operator==(const Seek&) const = default;
};
struct SeekTo {
  double target = 0;  // seconds
  bool operator==(const SeekTo&) const = default;
};
struct Volume {
  float level = 0;
  bool operator==(const Volume&) const = default;
};
// Absent: toggle.
struct Mute {
  std::optional<bool> on;
  bool operator==(const Mute&) const = default;
};
struct Fullscreen {
  std::optional<bool> on;
  bool operator==(const Fullscreen&) const = default;
};
struct Pip {
  std::optional<bool> on;
  bool operator==(const Pip&) const = default;
};
struct Profile {
  std::string id;
  bool operator==(const Profile&) const = default;
};
struct Framegen {
  std::optional<bool> enabled;
  std::optional<std::string> engine;
  std::optional<std::uint32_t> mult;
  bool operator==(const Framegen&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
}  // namespace cmd

using PlayerCommand = std::variant<cmd::Toggle, cmd::Pause, cmd::Seek, cmd::SeekTo, cmd::Volume, cmd::Mute,
                                   cmd::Fullscreen, cmd::Pip, cmd::Profile, cmd::Framegen, cmd::Quit>;

// The command a request object names; none for anything that is not an object with a known
// string "cmd" and its required members ("state" included: the connection answers it itself).
std::optional<PlayerCommand> parse_ipc_command(const korvel_core::json::Value& request);

}  // namespace korvel_player::native::ipc
