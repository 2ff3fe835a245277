// The status record the player answers to "state", and its JSON form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/value.hpp"

namespace korvel_player::native::ipc {

// Until the first refresh every field keeps its start value: running false, texts empty,
// numbers 0, sizes [0, 0], error and episode_action absent.
struct PlayerStatus {
  bool running = false;
  std::string title;
  double time_pos = 0.0;  // seconds, at most the duration once that is known
  double duration = 0.0;
  bool paused = false;
  float volume = 0.0f;
  bool muted = false;
  bool fullscreen = false;
  bool pip = false;
  std::string profile;
  bool framegen = false;
  std::string fg_engine;
  float fps = 0.0f;  // presented frames per second
  std::array<std::uint32_t, 2> video_size{0, 0};
  std::array<std::uint32_t, 2> output_size{0, 0};
  std::uint32_t passes = 0;
  bool eof = false;
  std::string codec;
  std::string gpu;
  std::optional<std::string> error;
  std::optional<std::string> episode_action;  // "prev" or "next"

  bool operator==(const PlayerStatus&) const = default;
};

// The 21 fields as an object (members in byte order of their names; a number that is not finite
// is null; single-precision fields widened to double; in texts each ill-formed UTF-8 sequence
// becomes U+FFFD).
korvel_core::json::Value serialize_status(const PlayerStatus& status);

}  // namespace korvel_player::native::ipc
