/*
 * Builds the player's capabilities answer from a fixed engine table and the upscaler profiles
 * passed in. The table's rows go through engine_entries(), which stamps the same model flag on
 * each of them.
 */
#include "server/api/player.hpp"

#include <array>

namespace korvel_server::api {

using korvel_core::json::Value;

std::span<const FrameGenEngineRow> frame_gen_engine_table() {
  // Static storage is what keeps the returned span valid after the call; a local array would leave
  // it dangling.
  static constexpr std::array<FrameGenEngineRow, 1> engines{{
      {"rife", "RIFE (нейросеть)", "https://github.com/hzwer/Practical-RIFE"},
  }};
  return engines;
}

Value engine_entries(std::span<const FrameGenEngineRow> engines, bool model_available) {
  Value entries = Value::array();
  for (const FrameGenEngineRow& engine : engines) {
    // An engine without a download address still gets the key, holding an empty Value, so entries
    // have the same shape.
    entries.push(Value::object()
                     .set("id", engine.id)
                     .set("label", engine.label)
                     .set("download_url", engine.download_url ? Value(*engine.download_url) : Value())
                     .set("model_available", model_available));
  }
  return entries;
}

Value capabilities_answer(bool available, std::string_view models_dir, std::span<const ProfileSummary> profiles,
                          bool model_available) {
  Value entries = Value::array();
  // Added ahead of the loop, so "off" is listed first and is present even with no profiles; unlike
  // the others it has no "passes" member.
  entries.push(Value::object().set("id", "off").set("label", "Off").set("description", "No upscaling"));
  for (const ProfileSummary& profile : profiles) {
    entries.push(Value::object()
                     .set("id", profile.id)
                     .set("label", profile.label)
                     .set("description", profile.description)
                     .set("passes", profile.passes));
  }
  return Value::object()
      .set("available", available)
      .set("framegen_engines", engine_entries(frame_gen_engine_table(), model_available))
      .set("models_dir", models_dir)
      .set("profiles", std::move(entries));
}

}  // namespace korvel_server::api
