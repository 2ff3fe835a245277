// The shell's own commands, which its pages invoke by name through the web view's message
// channel: get_config, set_config, get_history, clear_debug, get_debug_events and
// get_upscaler_profiles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/shell_state.hpp"
#include "core/json/value.hpp"

namespace korvel_ru::app {

// The answer to one invocation: a JSON text to resolve the page's call with, or a text to fail
// it with.
struct CommandReply {
  bool ok = true;
  std::string json;   // when ok
  std::string error;  // otherwise
};

// Runs one of the six commands (names compared exactly); nothing for any other name, which the
// channel then refuses as not found.
std::optional<CommandReply> app_invoke_handler(const AppState& app, std::string_view command,
                                               const korvel_core::json::Value& args);

// The fixed preset list of get_upscaler_profiles, as one JSON text.
std::string_view upscaler_profiles_text();
korvel_core::json::Value upscaler_profiles_json();

}  // namespace korvel_ru::app
