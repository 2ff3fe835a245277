// The player's command line: `korvel --player --url ADDRESS [options]`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel_player::native::app {

// What the player process starts with.
struct PlayerOptions {
  std::string url;                 // the media to play; never empty once parsed
  std::optional<std::string> ipc;  // host:port of the control socket; none: no socket
  std::string mode = "normal";     // "fullscreen", "pip", anything else a normal window
  std::string title = "Korvel";
  double start = 0;    // seconds
  float volume = 1.0f;  // 1.0 is full; the player clamps it to [0, 1]
  std::string profile = "balanced";
  std::uint32_t fg_mult = 2;  // 2 or 3
  std::optional<std::string> sub_url;
  std::optional<double> skip_start;  // seconds
  std::optional<double> skip_end;
  bool framegen = false;
  std::string fg_engine = "rife";
  std::optional<std::size_t> episode_index;
  std::optional<std::size_t> episode_count;

  bool operator==(const PlayerOptions&) const = default;
};

// Reads the arguments after the program path (the first is "--player", which is ignored
// wherever it stands). Every option takes the next argument as its value, whatever it looks
// like; a repeated option overwrites. Numbers that do not read leave the default (or absence);
// a start or volume that is not finite counts as not read, since the player would seek to or
// play at it.
// Errors: "unknown player option `{arg}`", "missing value for {option}", "--url is required".
korvel_core::Result<PlayerOptions> parse_player_options(std::span<const std::string> args);

// A decimal floating-point text as the player reads it: optional sign, digits with an optional
// fraction and exponent, or inf, infinity, nan in any letter case; nothing else around it.
std::optional<double> read_f64(std::string_view text);
std::optional<float> read_f32(std::string_view text);
// Digits with an optional leading "+", within the type's range.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max);

}  // namespace korvel_player::native::app
