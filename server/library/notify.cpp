// The inbox store and its file.
#include "server/library/notify.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "platform/files.hpp"

namespace korvel_server::notify {
namespace {

// Keeps the events, the unread counter and the notifier's bookkeeping in one InboxState, reached
// only through the store's guarded `read` and `write`. Pushing, clearing and marking read change
// it under one hold of the lock, then call save_inbox, which takes a second hold to write events
// and counter as JSON. Saves do nothing until load_inbox has set the path, so it has to run first.
// The batch cursor and the unsaved counts stay in memory.
auto logger() { return korvel_core::log::logger("korvel_server::notify"); }

Inbox inbox_of(const InboxState& state) { return Inbox{{state.events.begin(), state.events.end()}, state.unread}; }

// Writes the state's file; the caller holds the lock.
void save_locked(const InboxState& state) {
  if (!state.file) return;
  std::string text = korvel_core::json::to_json(inbox_of(state));
  if (auto written = korvel_platform::write_file_whole(*state.file, text); !written) {
    const std::error_code& error = written.error().error;
    logger()->warn("notify: write {}: {} (os error {})", state.file->string(), error.message(), error.value());
  }
}

void report(const korvel_core::Status& done) {
  if (!done) logger()->error("{}", done.error().message());
}

}  // namespace

void load_inbox(NotifyStore& store, const std::filesystem::path& path) {
  std::size_t restored = 0;
  report(store.state.write([&](InboxState& state) {
    auto bytes = korvel_platform::read_file(path);
    if (!bytes) {
      logger()->warn("notify: read {}: {}", path.string(), bytes.error().full());
    } else if (*bytes) {
      auto inbox = korvel_core::json::from_json<Inbox>(**bytes);
      if (!inbox) {
        logger()->warn("notify: unreadable {}: {}", path.string(), inbox.error().text());
      } else {
        auto& events = inbox->events;
        // Events run newest first, so the cut drops the oldest.
        if (events.size() > inbox_capacity) events.resize(inbox_capacity);
        state.events.assign(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
        // Clamped after the cut: a file with 80 events and 70 unread restores 50 and 50.
        state.unread = std::min<std::uint32_t>(inbox->unread, static_cast<std::uint32_t>(state.events.size()));
        restored = state.events.size();
      }
    }
    // Reached from each branch above, failed reads included, so later saves have a target.
    state.file = path;
  }));
  if (restored > 0) logger()->info("notify: restored {} events from {}", restored, path.string());
}

void save_inbox(NotifyStore& store) {
  // Held until the file is written, so two saves never interleave and the later state wins.
  report(store.state.write([](InboxState& state) { save_locked(state); }));
}

void push_event(NotifyStore& store, EpisodeEvent event) {
  auto pushed = store.state.write([&](InboxState& state) {
    while (state.events.size() >= inbox_capacity) state.events.pop_back();
    state.events.push_front(std::move(event));
    // Stops at the maximum, since wrapping would show 0 unread.
    if (state.unread < std::numeric_limits<std::uint32_t>::max()) ++state.unread;
  });
  report(pushed);
  // Runs after the first hold has ended, as save_inbox locks for itself. A change landing in
  // between is simply written too.
  if (pushed) save_inbox(store);
}

void clear_inbox(NotifyStore& store) {
  auto cleared = store.state.write([](InboxState& state) {
    state.events.clear();
    state.unread = 0;
  });
  report(cleared);
  if (cleared) save_inbox(store);
}

void mark_read(NotifyStore& store) {
  auto marked = store.state.write([](InboxState& state) { state.unread = 0; });
  report(marked);
  if (marked) save_inbox(store);
}

korvel_core::Result<Inbox> snapshot(const NotifyStore& store) { return store.state.read(inbox_of); }

std::optional<std::filesystem::path> inbox_file(const NotifyStore& store) {
  auto file = store.state.read([](const InboxState& state) { return state.file; });
  // A failed read looks the same as no path set.
  return file ? *file : std::nullopt;
}

std::vector<std::uint64_t> next_batch(NotifyStore& store, std::span<const std::uint64_t> ids) {
  // Also keeps the modulo below from dividing by zero.
  if (ids.empty()) return {};
  // Read and advanced under one hold, so two callers never get the same window position.
  auto cursor = store.state.write([](InboxState& state) {
    std::uint64_t c = state.cursor;
    state.cursor = c + batch_size;
    return c;
  });
  if (!cursor) {
    report(std::unexpected(cursor.error()));
    return {};
  }
  // With 8 ids, cursor 0 gives positions 0 to 5, cursor 6 gives 6 and 7, and cursor 12 starts at
  // 4.
  std::size_t start = static_cast<std::size_t>(*cursor % ids.size());
  std::size_t end = std::min(start + batch_size, ids.size());
  return {ids.begin() + static_cast<std::ptrdiff_t>(start), ids.begin() + static_cast<std::ptrdiff_t>(end)};
}

void keep_unsaved(NotifyStore& store, std::uint64_t id, UnsavedCounts counts) {
  // Replaces counts already kept for this title.
  report(store.state.write([&](InboxState& state) { state.unsaved[id] = counts; }));
}

void drop_unsaved(NotifyStore& store, std::uint64_t id) {
  // Erasing an absent id does nothing, so callers need not check first.
  report(store.state.write([&](InboxState& state) { state.unsaved.erase(id); }));
}

std::map<std::uint64_t, UnsavedCounts> unsaved_counts(const NotifyStore& store) {
  // Copied so that a caller can loop over the result while calling drop_unsaved.
  auto copy = store.state.read([](const InboxState& state) { return state.unsaved; });
  if (!copy) {
    report(std::unexpected(copy.error()));
    return {};
  }
  return *std::move(copy);
}

}  // namespace korvel_server::notify
