// The body of the shell's set_config command: the same save-then-apply as POST "/api/settings",
// without that route's sticky welcome flag.
#pragma once

#include <expected>
#include <string>

#include "app/shell_state.hpp"
#include "parser/config/config.hpp"

namespace korvel_ru::app {

// The applied record, or the save's error as its own message alone (the running configuration
// and the file then stay as they were).
std::expected<korvel_parser::config::AppConfig, std::string> set_config_command(
    const AppState& app, korvel_parser::config::AppConfig next);

}  // namespace korvel_ru::app
