// The notification inbox and the new-episode notifier.
//
// The inbox (NotifyStore) keeps the newest 50 new-episode events with a counter of unread ones
// and writes both to notifications.json after every change. The notifier is the background task
// that, while notifications are enabled, asks the catalogue for a few watched titles at a time,
// records an event when a title's aired count has grown and writes the new counts back into the
// library. None of the store operations fails: what goes wrong is logged under
// korvel_server::notify.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/config/config.hpp"
#include "parser/debug/debug.hpp"
#include "parser/shikimori/shikimori_records.hpp"
#include "server/api/notify_records.hpp"
#include "server/state/guarded.hpp"
#include "server/library/library.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::state {
class AppState;
}

namespace korvel_server::notify {

using api::EpisodeEvent;
using api::Inbox;

// The most events the inbox keeps; a push beyond drops the oldest.
inline constexpr std::size_t inbox_capacity = 50;
// The most titles one pass of the notifier asks the catalogue about.
inline constexpr std::size_t batch_size = 6;

// Counts the notifier announced in an event but could not write into the library yet.
struct UnsavedCounts {
  std::uint32_t aired = 0;
  std::uint32_t total = 0;
  bool operator==(const UnsavedCounts&) const = default;
};

struct InboxState {
  std::deque<EpisodeEvent> events;            // newest at the front
  std::optional<std::filesystem::path> file;  // where saves go; none until load_inbox ran
  std::uint64_t cursor = 0;                   // the notifier's batch cursor; never saved
  std::uint32_t unread = 0;                   // pushes since the last read or clear, not capped
  // By title: what the notifier announced and has still to save; never saved to the file.
  std::map<std::uint64_t, UnsavedCounts> unsaved;
};

// The in-memory inbox, one per process, behind one lock. Reach it through the functions below.
// A holder that failed while holding the lock leaves it unusable: every later operation then
// does nothing but log "notify poisoned" (snapshot gives that error).
struct NotifyStore {
  Guarded<InboxState> state{"notify poisoned"};
};

// Fills the store from the file and remembers the path, whatever the read gives: a missing file
// leaves the inbox empty quietly; an unreadable one ("notify: read {path}: {error}") or one that
// is not an inbox ("notify: unreadable {path}: {error}") leaves it empty with a warning, and the
// next save replaces it. Of a good file the first 50 events are kept and the counter is at most
// their number.
void load_inbox(NotifyStore& store, const std::filesystem::path& path);

// Adds the event as the newest (dropping the oldest past 50), counts it unread, then saves.
void push_event(NotifyStore& store, EpisodeEvent event);
// Writes the file whole (a temporary file beside it, then renamed over it) as compact JSON; does
// nothing before load_inbox. A failure is logged ("notify: write {path}: {error}").
void save_inbox(NotifyStore& store);
// Removes every event and sets the counter to 0, then saves.
void clear_inbox(NotifyStore& store);
// Sets the counter to 0, keeping the events, then saves.
void mark_read(NotifyStore& store);
// A copy of the events, newest first, and the counter.
korvel_core::Result<Inbox> snapshot(const NotifyStore& store);
// Where saves go; none before load_inbox.
std::optional<std::filesystem::path> inbox_file(const NotifyStore& store);

// The next batch of at most 6 ids from the ascending candidate ids: the window at cursor mod n,
// cut at the end of the list (never wrapped); every call but one on an empty list moves the
// cursor on by 6.
std::vector<std::uint64_t> next_batch(NotifyStore& store, std::span<const std::uint64_t> ids);

// The notifier's memory of announced counts whose save failed, so that the next pass neither
// announces the same episodes again nor forgets to save them.
void keep_unsaved(NotifyStore& store, std::uint64_t id, UnsavedCounts counts);
void drop_unsaved(NotifyStore& store, std::uint64_t id);
std::map<std::uint64_t, UnsavedCounts> unsaved_counts(const NotifyStore& store);

// ---- the notifier ----------------------------------------------------------------------------

namespace asio = boost::asio;

using korvel_parser::CatalogDetails;
using korvel_parser::config::NotifyConfig;

// The notifier's sense of time. `sleep` waits that long and gives true, or false when the
// runtime is going away, which ends the loop. `unix_now` stamps events.
struct NotifierTime {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<asio::awaitable<bool>(std::chrono::milliseconds)> sleep;
  std::function<std::int64_t()> unix_now;

  // The steady clock, a timer on the awaiting coroutine's executor, the system clock.
  static NotifierTime real();
};

// What one title's details give the notifier (only the two counts are read).
using DetailsLookup = std::function<asio::awaitable<korvel_core::Result<CatalogDetails>>(std::uint64_t id)>;

// Everything a notifier works with.
struct NotifierParts {
  library::LibraryDb library;
  std::shared_ptr<NotifyStore> store;
  korvel_parser::debug::DebugLog debug;
  std::function<NotifyConfig()> config;  // a fresh copy on every decision
  DetailsLookup details;
  NotifierTime time;
  // Where the library calls run, off the runtime's worker threads; null runs them in place.
  asio::thread_pool* blocking = nullptr;
};

// Pause between the passes of the start-up sweep, the tick of the loop, the shortest interval.
inline constexpr std::chrono::milliseconds sweep_pause{400};
inline constexpr std::chrono::seconds tick{30};
inline constexpr std::uint64_t shortest_interval_min = 5;

// The interval between periodic passes, in seconds: interval_min, but never below 5 minutes.
std::uint64_t interval_seconds(const NotifyConfig& config) noexcept;

// The loop: a start-up sweep that checks every watched title once (one pass per started group of
// 6, 400 ms apart), then a tick every 30 seconds that runs one pass once the interval has passed
// since the last check. Runs until the sleeper reports the runtime going away.
asio::awaitable<void> run_notifier(NotifierParts parts);

// One pass over the next batch of watched titles.
asio::awaitable<void> check_new_episodes(const NotifierParts& parts);

// The background task of the process: run_notifier over the state's library, inbox, debug log,
// configuration and catalogue client, in real time, library calls on `blocking`.
asio::awaitable<void> episode_notifier(std::shared_ptr<state::AppState> state, asio::thread_pool& blocking);

}  // namespace korvel_server::notify
