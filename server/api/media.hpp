// The page's report for the media session, and the commands the session hands back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "core/json/record.hpp"

namespace korvel_server::api {

// Every member may be missing: an empty object is a valid report.
struct Update {
  bool flush = false;  // clears the session; the rest is then unused
  std::string title;
  std::uint32_t episode_num = 0;
  double position = 0;
  double duration = 0;
  bool paused = false;
  bool playing = false;
  std::optional<std::string> artwork;

  bool operator==(const Update&) const = default;
};
BOOST_DESCRIBE_STRUCT(Update, (), (flush, title, episode_num, position, duration, paused, playing, artwork))
constexpr korvel_core::json::RecordOptions json_options(const Update*) { return {.defaults = "*"}; }

// One pending command for the page's player; "position" is written only when present.
struct MediaCommand {
  std::string action;
  std::optional<double> position;

  bool operator==(const MediaCommand&) const = default;
};
BOOST_DESCRIBE_STRUCT(MediaCommand, (), (action, position))
constexpr korvel_core::json::RecordOptions json_options(const MediaCommand*) {
  return {.omit_empty = "position"};
}

}  // namespace korvel_server::api
