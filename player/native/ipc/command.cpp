/*
 * Turns a parsed JSON request into one typed command, or into nothing when the request is
 * unusable. parse_ipc_command checks the shape and the "cmd" string first, then compares the name
 * against each known one and gathers the members that command needs. Members of the wrong JSON
 * type count as missing, which rejects the request only where the command cannot do without them.
 */
#include "player/native/ipc/command.hpp"

#include <limits>

namespace korvel_player::native::ipc {

namespace json = korvel_core::json;

namespace {

// "value" counts only as a JSON number; a flag, a text or null is as good as absent.
std::optional<double> number_member(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->as_f64();
}

// Keeps three outcomes apart: absent stays empty, which the switch commands read as toggle, 0
// gives false and any other number true.
std::optional<bool> nonzero(std::optional<double> v) {
  if (!v) return std::nullopt;
  return *v != 0;
}

}  // namespace

std::optional<PlayerCommand> parse_ipc_command(const json::Value& request) {
  if (!request.is_object()) return std::nullopt;
  const json::Value* name_value = request.find("cmd");
  if (!name_value || !name_value->is_string()) return std::nullopt;
  std::string_view name = *name_value->as_string();
  auto value = number_member(request, "value");

  if (name == "toggle") return cmd::Toggle{};
  if (name == "play") return cmd::Pause{false};
  // Without a value this pauses; {"cmd":"pause","value":0} gives Pause{false}, the same command as
  // "play".
  if (name == "pause") return cmd::Pause{value ? *value != 0 : true};
  if (name == "seek") {
    if (!value) return std::nullopt;
    return cmd::Seek{*value};
  }
  if (name == "seek_to") {
    if (!value) return std::nullopt;
    return cmd::SeekTo{*value};
  }
  if (name == "volume") {
    if (!value) return std::nullopt;
    return cmd::Volume{static_cast<float>(*value)};
  }
  if (name == "mute") return cmd::Mute{nonzero(value)};
  if (name == "fullscreen") return cmd::Fullscreen{nonzero(value)};
  if (name == "pip") return cmd::Pip{nonzero(value)};
  if (name == "profile") {
    const json::Value* id = request.find("profile");
    if (!id || !id->is_string()) return std::nullopt;
    // Copied into a string of its own, so the command can outlive the request it was read from.
    return cmd::Profile{std::string(*id->as_string())};
  }
  if (name == "framegen") {
    // Each member is optional by itself: a bare "framegen" still yields a command, with all three
    // fields empty.
    cmd::Framegen out;
    if (const json::Value* v = request.find("enabled"); v && v->is_bool()) out.enabled = v->as_bool();
    if (const json::Value* v = request.find("engine"); v && v->is_string()) out.engine = std::string(*v->as_string());
    // Only a non-negative whole number; a larger one than 32 bits holds is as large as it gets.
    if (const json::Value* v = request.find("mult"); v && v->kind() == json::Kind::u64) {
      // Clamped before the cast, which would otherwise wrap: 4294967298 becomes 4294967295, not 2.
      out.mult = static_cast<std::uint32_t>(std::min<std::uint64_t>(*v->as_u64(), std::numeric_limits<std::uint32_t>::max()));
    }
    return out;
  }
  if (name == "quit" || name == "stop") return cmd::Quit{};
  return std::nullopt;
}

}  // namespace korvel_player::native::ipc
