// The in-memory debug event log that the page's debug view shows: a ring of the last 256 events.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel_parser::debug {

struct DebugEvent {
  std::string event_type;  // dotted lower-case kind, e.g. "http.request"
  std::string payload;     // free-form detail
  std::int64_t timestamp;  // whole seconds since the Unix epoch, UTC

  bool operator==(const DebugEvent&) const = default;
};

// A shared handle: copies see and change the same ring, released with the last handle.
class DebugLog {
 public:
  static constexpr std::size_t capacity = 256;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  DebugLog();
  explicit DebugLog(Clock clock);

  // Appends one event stamped with the current second; the oldest goes once 256 are held.
  void push(std::string_view event_type, std::string_view payload) const;
  std::size_t len() const;
  void clear() const;
  // Every event held now, oldest first.
  std::vector<DebugEvent> snapshot() const;

 private:
  struct Ring;
  std::shared_ptr<Ring> ring_;
};

}  // namespace korvel_parser::debug
