// Bodies of the native-player routes and the player's capabilities answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace korvel_server::api {
namespace player {

// Start native playback of one registered video.
struct PlayBody {
  std::uint32_t video_id = 0;
  std::string title;
  double start = 0;  // seconds
  std::string profile = "balanced";  // an upscaler profile id, or "off"
  std::string mode;  // "fullscreen" or "pip"; anything else is the normal window
  float volume = 1.0f;
  std::optional<double> skip_start;
  std::optional<double> skip_end;
  std::optional<std::uint64_t> episode_index;
  std::optional<std::uint64_t> episode_count;
  std::optional<std::uint64_t> sub;  // subtitle track of the video

  bool operator==(const PlayBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlayBody, (), (video_id, title, start, profile, mode, volume, skip_start, skip_end,
                                     episode_index, episode_count, sub))
// The optional members have no default, so the array form must hold all eleven.
constexpr korvel_core::json::RecordOptions json_options(const PlayBody*) {
  return {.defaults = "title start profile mode volume"};
}

// One command to the running player.
struct ControlBody {
  std::string action;
  std::optional<double> value;
  std::optional<std::string> profile;

  bool operator==(const ControlBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(ControlBody, (), (action, value, profile))

}  // namespace player

// One upscaler profile as the capabilities answer lists it.
struct ProfileSummary {
  std::string_view id;
  std::string_view label;
  std::string_view description;
  std::uint64_t passes = 0;  // GPU passes of its shader chain
};

// One frame-generation engine the native player offers.
struct FrameGenEngineRow {
  std::string_view id;
  std::string_view label;
  std::optional<std::string_view> download_url;  // where its model files are offered
};

// The engines, in the order the page lists them.
std::span<const FrameGenEngineRow> frame_gen_engine_table();

// One entry per engine row, in row order; `model_available` is the same for every engine.
korvel_core::json::Value engine_entries(std::span<const FrameGenEngineRow> engines, bool model_available);

// The answer of the capabilities route: the "off" entry, then one per profile.
korvel_core::json::Value capabilities_answer(bool available, std::string_view models_dir,
                                             std::span<const ProfileSummary> profiles, bool model_available);

}  // namespace korvel_server::api
