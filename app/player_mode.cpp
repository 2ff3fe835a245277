/*
 * Turns the argument list into player options and runs the player; a parse error is returned and
 * the player is not started.
 */
#include "app/player_mode.hpp"

#include "player/native/app/options.hpp"
#include "player/native/app/player.hpp"

namespace korvel_ru {

korvel_core::Status run_player_mode(std::span<const std::string> args) {
  auto options = korvel_player::native::app::parse_player_options(args);
  if (!options) return std::unexpected(std::move(options).error());
  return korvel_player::native::app::run_native_player(std::move(*options));
}

}  // namespace korvel_ru
