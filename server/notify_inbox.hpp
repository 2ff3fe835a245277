// The notification inbox the shared state holds, and its loading from notifications.json at
// start. The file the inbox was loaded from is where later saves go.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "server/api/notify_records.hpp"
#include "server/guarded.hpp"

namespace korvel_server::notify {

// The most events the inbox keeps.
inline constexpr std::size_t inbox_capacity = 50;

struct InboxState {
  api::Inbox inbox;                          // events newest first
  std::optional<std::filesystem::path> file;  // none until loaded
};

struct NotificationInbox {
  Guarded<InboxState> state{"notify poisoned"};
};

// Reads the inbox file into `inbox` and remembers the path for later saves, whatever the read
// gives. A missing file is passed over quietly; another read failure logs "notify: read {path}:
// {error}"; text that is not an inbox logs "notify: unreadable {path}: {error}". Otherwise its
// first 50 events replace the held ones, the unread count is kept to at most the number of
// events, and "notify: restored {n} events from {path}" is logged when there is at least one.
// Fails only when the inbox's lock is unusable ("notify poisoned").
korvel_core::Status load_inbox(NotificationInbox& inbox, const std::filesystem::path& path);

}  // namespace korvel_server::notify
