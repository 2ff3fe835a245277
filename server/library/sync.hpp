// Synchronisation of the library with the user's own list on the catalogue service: an import
// pulls the list and merges it into the library (or replaces the library with it); an export
// pushes the library's statuses, creating the list records the service lacks and changing those
// whose status differs. Both need the user's token and nick from the configuration; the token
// goes only into the requests' Authorization header, never into a message or an event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json.hpp"
#include "parser/config/config.hpp"
#include "parser/debug/debug.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "server/api/library_records.hpp"
#include "server/library/library.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::state {
class AppState;
}

namespace korvel_server::sync {

namespace asio = boost::asio;
using korvel_core::Result;
using library::Entry;

// The detail of a sync asked for without a token or a nick.
inline constexpr std::string_view missing_credentials = "токен и ник Shikimori не заданы в настройках";

struct Credentials {
  std::string token;
  std::string user;
};

// The configuration's token and nick, each trimmed of white space at both ends; fails with
// missing_credentials when either is absent or empty.
Result<Credentials> credentials_from(const korvel_parser::config::AppConfig& config);
// The same from a fresh copy of the state's configuration.
Result<Credentials> require_credentials(const state::AppState& state);

// The library entry a pulled record gives: the title's fields, the user's score when it is not
// 0, the record's status, no flags, both times `now`.
Entry entry_from_remote(const korvel_parser::shikimori::UserListEntry& record, std::int64_t now);

// The report of an export.
struct SyncResult {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;

  bool operator==(const SyncResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(SyncResult, (), (added, updated, skipped, failed))

// The report of an import: the records pulled, and the library import's counts with the
// records of other statuses among the skipped.
struct PullResult {
  std::uint64_t remote = 0;
  api::ImportResult report;

  bool operator==(const PullResult&) const = default;
};

// The pause after each successful write of an export, so the service is not flooded.
inline constexpr std::chrono::milliseconds write_pause{300};

struct SyncParts {
  std::shared_ptr<const korvel_parser::ShikimoriClient> client;
  library::LibraryDb library;
  korvel_parser::debug::DebugLog debug;
  // Where the library calls run; null runs them in place.
  asio::thread_pool* blocking = nullptr;
  // Waits on the awaiting coroutine's executor; replaceable so tests need not wait.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> pause;
  std::function<std::int64_t()> unix_now;

  // A timer for `pause` and the system clock for `unix_now`.
  static SyncParts with_real_time(std::shared_ptr<const korvel_parser::ShikimoriClient> client,
                                  library::LibraryDb library, korvel_parser::debug::DebugLog debug,
                                  asio::thread_pool* blocking);
};

// Pulls the user's list and imports the records whose status is one of the library's four, in
// the order pulled; merging keeps the local liked and favorite flags of the entries it
// overwrites. Records "sync.pull". Errors: "pull shikimori userlists" or "library import" over
// the cause; the library is then unchanged.
asio::awaitable<Result<PullResult>> import_list(const SyncParts& parts, Credentials credentials, api::ImportMode mode);

// Pushes every library status that differs from the list's, one request at a time in library
// order, pausing after each successful write. A failed write is counted and recorded as
// "sync.fail" and the export goes on; "sync.push" records the counts. Errors that end it:
// "shikimori user", "pull shikimori userlists" or "library list" over the cause.
asio::awaitable<Result<SyncResult>> export_list(const SyncParts& parts, Credentials credentials);

}  // namespace korvel_server::sync
