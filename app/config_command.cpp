/*
 * Hands the new settings to the shared state and returns the caller's own record once that
 * succeeds.
 */
#include "app/config_command.hpp"

namespace korvel_ru::app {

std::expected<korvel_parser::config::AppConfig, std::string> set_config_command(
    const AppState& app, korvel_parser::config::AppConfig next) {
  if (auto applied = app.shared_state->set_config(next); !applied) return std::unexpected(applied.error().message());
  return next;
}

}  // namespace korvel_ru::app
