// The mini window's session: what the main page opened it with and what it last reported.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/json/value.hpp"

namespace korvel_server::window {

struct PipSession {
  std::optional<std::string> action;  // pending request of the mini window ("return", "close")
  std::optional<std::chrono::steady_clock::time_point> opened_at;
  std::optional<std::chrono::steady_clock::time_point> progress_at;
  std::optional<korvel_core::json::Value> session;  // the object posted at opening, unchanged
  double time = 0;                                  // seconds
  double duration = 0;                              // seconds
  bool paused = false;
};

}  // namespace korvel_server::window
