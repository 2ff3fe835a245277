// Bodies of the main window's fullscreen and of the mini window.
#pragma once

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace korvel_server::api {

struct FullscreenBody {
  bool on = false;

  bool operator==(const FullscreenBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(FullscreenBody, (), (on))

// What the mini window is to play, kept whole; null counts as given.
struct PipOpenBody {
  korvel_core::json::Value session;

  bool operator==(const PipOpenBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(PipOpenBody, (), (session))

// The starting position of a mini-window session: its number member "start", else 0.
double pip_start_position(const korvel_core::json::Value& session);

// The mini window's report of its playback.
struct PipProgress {
  double time = 0;
  double duration = 0;
  bool paused = false;
  std::optional<std::string> action;  // a request of the mini window, passed on

  bool operator==(const PipProgress&) const = default;
};
BOOST_DESCRIBE_STRUCT(PipProgress, (), (time, duration, paused, action))
constexpr korvel_core::json::RecordOptions json_options(const PipProgress*) {
  return {.defaults = "time duration paused"};
}

}  // namespace korvel_server::api
