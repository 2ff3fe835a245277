// The notification inbox's records, answered to the page and kept as `notifications.json`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace korvel_server::api {

// Both records need every member on reading; the inbox file is read object or array form.

// One new-episode notification.
struct EpisodeEvent {
  std::uint64_t id = 0;  // the library title's id
  std::string title;
  std::uint32_t from = 0;  // aired episodes known before
  std::uint32_t to = 0;    // aired episodes now
  std::int64_t at = 0;     // Unix seconds when recorded

  bool operator==(const EpisodeEvent&) const = default;
};
BOOST_DESCRIBE_STRUCT(EpisodeEvent, (), (id, title, from, to, at))

struct Inbox {
  std::vector<EpisodeEvent> events;  // newest first, at most 50
  std::uint32_t unread = 0;          // events added since the inbox was last marked read

  bool operator==(const Inbox&) const = default;
};
BOOST_DESCRIBE_STRUCT(Inbox, (), (events, unread))

}  // namespace korvel_server::api
