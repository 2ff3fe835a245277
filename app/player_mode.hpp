// `korvel --player ...`: the second process of the executable, which plays one stream.
#pragma once

#include <span>
#include <string>

#include "core/error.hpp"

namespace korvel_ru {

// Parses the command line (the player's option errors end it at once) and runs the player.
korvel_core::Status run_player_mode(std::span<const std::string> args);

}  // namespace korvel_ru
