/*
 * Keeps recent events in one deque guarded by one mutex, which push, len, clear and snapshot each
 * lock before touching it. Handles hold the ring by shared pointer, so even the const methods can
 * change it.
 */
#include "parser/debug/debug.hpp"

#include <deque>
#include <mutex>

namespace korvel_parser::debug {

struct DebugLog::Ring {
  Clock clock;
  std::mutex mutex;
  std::deque<DebugEvent> events;
};

DebugLog::DebugLog() : DebugLog(Clock{}) {}

DebugLog::DebugLog(Clock clock) : ring_(std::make_shared<Ring>()) {
  // Calling an empty std::function throws, so an empty clock is replaced by the system clock here.
  ring_->clock = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
}

void DebugLog::push(std::string_view event_type, std::string_view payload) const {
  DebugEvent event{std::string(event_type), std::string(payload), 0};
  // The clock is read under the lock, so it must not call back into this log.
  std::lock_guard lock(ring_->mutex);
  // floor, not truncation toward zero, so times before 1970 still drop their fraction downwards
  event.timestamp =
      std::chrono::floor<std::chrono::seconds>(ring_->clock().time_since_epoch()).count();
  if (ring_->events.size() >= capacity) ring_->events.pop_front();
  ring_->events.push_back(std::move(event));
}

std::size_t DebugLog::len() const {
  std::lock_guard lock(ring_->mutex);
  return ring_->events.size();
}

void DebugLog::clear() const {
  std::lock_guard lock(ring_->mutex);
  ring_->events.clear();
}

std::vector<DebugEvent> DebugLog::snapshot() const {
  std::lock_guard lock(ring_->mutex);
  return {ring_->events.begin(), ring_->events.end()};
}

}  // namespace korvel_parser::debug
