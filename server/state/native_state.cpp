/*
 * Converts between the player's mode and its text; the three modes survive a round trip, while
 * unknown text such as "PIP" comes back as "normal".
 */
#include "server/state/native_state.hpp"

namespace korvel_server::native {

PlayerMode player_mode(std::string_view text) noexcept {
  if (text == "pip") return PlayerMode::pip;
  if (text == "fullscreen") return PlayerMode::fullscreen;
  return PlayerMode::normal;
}

std::string_view mode_name(PlayerMode mode) noexcept {
  switch (mode) {
    case PlayerMode::fullscreen:
      return "fullscreen";
    case PlayerMode::pip:
      return "pip";
    case PlayerMode::normal:
      break;
  }
  return "normal";
}

}  // namespace korvel_server::native
