// The mini window's session: what the main page opened it with and what it last reported.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/json/value.hpp"

namespace korvel_server::window {

// The monotonic clock the session's ages are counted on; tests give their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// How long a report keeps the mini window counted as open, and how long a newly opened one
// may take to send its first report.
inline constexpr std::chrono::seconds pip_report_staleness{4};
inline constexpr std::chrono::seconds pip_open_grace{20};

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
