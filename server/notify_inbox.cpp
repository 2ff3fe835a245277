/*
 * Restores the inbox from its file: the text is read, parsed and brought within limits with no
 * lock held, then put into the shared state together with the path in one guarded write.
 */
#include "server/notify_inbox.hpp"

#include <algorithm>
#include <string>

#include "core/json/read.hpp"
#include "core/log.hpp"
#include "server/files.hpp"

namespace korvel_server::notify {
namespace {

auto logger() { return korvel_core::log::logger("korvel_server::notify"); }

}  // namespace

korvel_core::Status load_inbox(NotificationInbox& inbox, const std::filesystem::path& path) {
  // The file is read before the lock is taken: nothing waits on the disk under it.
  std::optional<api::Inbox> restored;
  if (auto bytes = files::read_file(path); !bytes) {
    logger()->warn("notify: read {}: {}", path.string(), bytes.error().full());
  } else if (*bytes) {
    auto parsed = korvel_core::json::from_json<api::Inbox>(**bytes);
    if (!parsed) {
      logger()->warn("notify: unreadable {}: {}", path.string(), parsed.error().text());
    } else {
      restored = std::move(*parsed);
      if (restored->events.size() > inbox_capacity) restored->events.resize(inbox_capacity);
      // The count can't exceed the events left after the cut: 60 unread with 50 events becomes 50.
      restored->unread = std::min<std::uint32_t>(restored->unread, static_cast<std::uint32_t>(restored->events.size()));
    }
  }
  // Counted now, because the write below moves the events out of `restored`.
  std::size_t count = restored ? restored->events.size() : 0;
  auto stored = inbox.state.write([&](InboxState& state) {
    if (restored) state.inbox = std::move(*restored);
    state.file = path;
  });
  if (!stored) return stored;
  if (count > 0) logger()->info("notify: restored {} events from {}", count, path.string());
  return {};
}

}  // namespace korvel_server::notify
