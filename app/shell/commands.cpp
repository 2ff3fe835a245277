/*
 * Runs the shell's commands against the shared state. A web view hands app_invoke_handler a
 * command name and its JSON arguments; the reply carries either JSON text or an error text, filled
 * through two small helpers. Most commands just read state, while set_config decodes, stores and
 * then announces the new configuration, in that order. A name that matches no branch gives an
 * empty optional, which is distinct from a command that ran and failed.
 */
#include "app/shell/commands.hpp"

#include "app/config_command.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "parser/config/config_json.hpp"

namespace korvel_ru::app {
namespace {

namespace json = korvel_core::json;

CommandReply ok(std::string text) { return {true, std::move(text), {}}; }
CommandReply failed(std::string text) { return {false, {}, std::move(text)}; }

constexpr std::string_view profiles =
    R"([{"id":"animejanai_hd_v3","label":"AnimeJaNaiHdV3","kind":"quality","scale":2},)"
    R"({"id":"balanced","label":"Balanced","kind":"balanced","scale":2},)"
    R"({"id":"performance","label":"Performance","kind":"performance","scale":2},)"
    R"({"id":"quality","label":"Quality","kind":"quality","scale":2}])";

}  // namespace

std::string_view upscaler_profiles_text() { return profiles; }

json::Value upscaler_profiles_json() {
  // The value is moved out of the parse result; should the text not parse, the caller gets an
  // empty array.
  auto value = json::parse(profiles);
  return value ? std::move(*value) : json::Value::array();
}

std::optional<CommandReply> app_invoke_handler(const AppState& app, std::string_view command, const json::Value& args) {
  const auto& state = *app.shared_state;
  if (command == "get_config") return ok(korvel_parser::config::config_to_json(state.config()));
  if (command == "set_config") {
    // Arguments that are not an object count the same as an object without newConfig.
    const json::Value* next = args.is_object() ? args.find("newConfig") : nullptr;
    if (!next) return failed("invalid args `newConfig` for command `set_config`: command set_config missing required key newConfig");
    auto config = korvel_parser::config::config_from_json_value(*next);
    if (!config) return failed("invalid args `newConfig` for command `set_config`: " + config.error());
    auto stored = set_config_command(app, std::move(*config));
    if (!stored) return failed(stored.error());
    // Listeners are told only after the store succeeded; both failure paths return earlier, so a
    // rejected configuration wakes nobody.
    app.config_changed->notify();
    // The reply is built from what the store returned, not from the page's input.
    return ok(korvel_parser::config::config_to_json(*stored));
  }
  if (command == "get_history") {
    auto history = state.history();
    // No history is answered as an empty list, so the page still resolves with an array.
    if (!history) return ok("[]");
    return ok(json::to_json(*history));
  }
  if (command == "clear_debug") {
    state.debug.clear();
    return ok("null");
  }
  if (command == "get_debug_events") {
    auto list = json::Value::array();
    for (const auto& e : state.debug.snapshot())
      list.as_array()->push_back(json::Value::object()
                                     .set("event_type", e.event_type)
                                     .set("payload", e.payload)
                                     .set("timestamp", e.timestamp));
    return ok(json::to_json(list));
  }
  if (command == "get_upscaler_profiles") return ok(json::to_json(upscaler_profiles_json()));
  return std::nullopt;
}

}  // namespace korvel_ru::app
