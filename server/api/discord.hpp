// The page's report for the Discord rich presence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "core/json/record.hpp"

namespace korvel_server::api {

struct Presence {
  std::string title;
  std::uint32_t episode_num = 0;
  std::optional<std::uint32_t> episode_total;
  double time = 0;  // seconds
  std::string key;  // one viewing; the activity's start is remembered per key
  std::optional<std::string> poster;  // used only when it begins with "http"
  std::optional<std::string> label;   // when not empty, shown instead of title and episode
  bool flush = false;                 // clears the activity

  bool operator==(const Presence&) const = default;
};
BOOST_DESCRIBE_STRUCT(Presence, (), (title, episode_num, episode_total, time, key, poster, label, flush))
constexpr korvel_core::json::RecordOptions json_options(const Presence*) {
  return {.defaults = "time key poster label flush"};
}

}  // namespace korvel_server::api
