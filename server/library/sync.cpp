/*
 * Carries title statuses between the library and the user's list on the catalogue service, in two
 * coroutines. Import pulls the list, turns the records with a known status into entries and hands
 * them to the library in one call. Export looks up the user's id, pulls the list into a map by
 * title id, then writes one record for each library entry whose known status differs; records the
 * library lacks stay as they are. The SyncParts passed by reference must outlive the coroutine,
 * which reads it again after suspending.
 */
#include "server/library/sync.hpp"

#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "server/library/library_async.hpp"
#include "server/state/state.hpp"

namespace korvel_server::sync {
namespace {

namespace shikimori = korvel_parser::shikimori;

std::string trimmed(const std::optional<std::string>& value) {
  if (!value) return {};
  constexpr std::string_view space = " \t\n\r\f\v";
  std::string_view text = *value;
  // For "  abc \n" `first` is 2 and `last` is 4, giving 3 characters. A blank text has no such
  // position and comes back empty, the same as an absent one, so credentials_from needs one test
  // for both.
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

constexpr std::string_view no_client = "shikimori: no catalogue client";

// What the user's list holds for one title.
struct Remote {
  std::uint64_t record_id;
  std::string status;
};

}  // namespace

Result<Credentials> credentials_from(const korvel_parser::config::AppConfig& config) {
  Credentials out{trimmed(config.shikimori_token), trimmed(config.shikimori_user)};
  if (out.token.empty() || out.user.empty()) return korvel_core::fail(std::string(missing_credentials));
  return out;
}

Result<Credentials> require_credentials(const state::AppState& state) { return credentials_from(state.config()); }

Entry entry_from_remote(const shikimori::UserListEntry& record, std::int64_t now) {
  const auto& anime = record.anime;
  Entry e;
  e.id = anime.id;
  e.title = anime.title;
  e.name = anime.name;
  e.poster = anime.poster;
  e.poster_full = anime.poster_full;
  e.kind = anime.kind;
  e.year = anime.year;
  // A 0 is left out, so the entry's score keeps its default; an 8 is stored as 8.0.
  if (record.score != 0) e.score = static_cast<double>(record.score);
  e.episodes = anime.episodes;
  e.episodes_aired = anime.episodes_aired;
  e.status = record.status;
  e.added_at = now;
  e.updated_at = now;
  return e;
}

SyncParts SyncParts::with_real_time(std::shared_ptr<const korvel_parser::ShikimoriClient> client,
                                    library::LibraryDb library, korvel_parser::debug::DebugLog debug,
                                    asio::thread_pool* blocking) {
  SyncParts parts{std::move(client), std::move(library), std::move(debug), blocking, {}, {}};
  // `as_tuple` hands the wait's error back as a value, dropped here, so a cancelled timer does not
  // throw from this wait.
  parts.pause = [](std::chrono::milliseconds duration) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  };
  parts.unix_now = [] { return library::unix_now(); };
  return parts;
}

asio::awaitable<Result<PullResult>> import_list(const SyncParts& parts, Credentials credentials,
                                                api::ImportMode mode) {
  if (!parts.client) co_return korvel_core::fail(std::string(no_client));
  auto pulling = shikimori::pull_user_lists(*parts.client, credentials.user, credentials.token);
  auto pulled = co_await std::move(pulling);
  if (!pulled) co_return std::unexpected(std::move(pulled).error().context("pull shikimori userlists"));

  // Read once, so all entries of one import carry the same time.
  const std::int64_t now = parts.unix_now();
  std::vector<Entry> entries;
  std::uint64_t other_statuses = 0;
  for (const auto& record : *pulled) {
    if (library::is_known_status(record.status))
      entries.push_back(entry_from_remote(record, now));
    else
      ++other_statuses;
  }

  // The work captures its own LibraryDb and owns the entries, so it needs nothing from `parts`
  // while it runs.
  library::LibraryDb db = parts.library;
  const bool replace = mode == api::ImportMode::replace;
  std::function<Result<api::ImportResult>()> work = [db, replace, entries = std::move(entries)] {
    return replace ? library::import_entries(db, entries, true) : library::merge_keeping_flags(db, entries);
  };
  auto imported = co_await library::on_blocking_pool(parts.blocking, work);
  if (!imported) co_return std::unexpected(std::move(imported).error().context("library import"));

  PullResult result{pulled->size(), *imported};
  // With 10 records pulled, 2 of them of other statuses and 1 skipped by the library, the report
  // says remote 10 and skipped 3.
  result.report.skipped += other_statuses;
  const auto& r = result.report;
  parts.debug.push("sync.pull", fmt::format("shikimori: {} remote, +{} ~{} ={} x{}", result.remote, r.added, r.updated,
                                            r.skipped, r.invalid));
  co_return result;
}

// g++ 12 takes the frame allocator of this coroutine for a mismatched one once it is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<SyncResult>> export_list(const SyncParts& parts, Credentials credentials) {
  if (!parts.client) co_return korvel_core::fail(std::string(no_client));
  const auto& client = *parts.client;
  auto asking = shikimori::user_id(client, credentials.user, credentials.token);
  auto user = co_await std::move(asking);
  if (!user) co_return std::unexpected(std::move(user).error().context("shikimori user"));

  auto pulling = shikimori::pull_user_lists(client, credentials.user, credentials.token);
  auto pulled = co_await std::move(pulling);
  if (!pulled) co_return std::unexpected(std::move(pulled).error().context("pull shikimori userlists"));
  std::map<std::uint64_t, Remote> remote;
  // The record id is kept because an update is addressed by it, not by the title id. Should a
  // title occur twice, the later record wins.
  for (auto& record : *pulled) remote.insert_or_assign(record.anime.id, Remote{record.id, std::move(record.status)});

  library::LibraryDb db = parts.library;
  std::function<Result<std::vector<Entry>>()> work = [db] { return library::list_entries(db); };
  auto listed = co_await library::on_blocking_pool(parts.blocking, work);
  if (!listed) co_return std::unexpected(std::move(listed).error().context("library list"));

  SyncResult result;
  for (const Entry& entry : *listed) {
    // Entries without a known status are passed over and appear in no count.
    if (!entry.status || !library::is_known_status(*entry.status)) continue;
    const std::string status = *entry.status;
    auto found = remote.find(entry.id);
    if (found != remote.end() && found->second.status == status) {
      ++result.skipped;
      continue;
    }
    // Title 5, held remotely as record 70 with another status, is updated through 70; title 6,
    // missing from the map, is created from the user id and the title id.
    const bool existing = found != remote.end();
    korvel_core::Status written;
    if (existing) {
      auto updating = shikimori::update_user_list_entry(client, credentials.token, found->second.record_id, status);
      written = co_await std::move(updating);
    } else {
      auto creating = shikimori::create_user_list_entry(client, credentials.token, *user, entry.id, status);
      written = co_await std::move(creating);
    }
    if (!written) {
      ++result.failed;
      parts.debug.push("sync.fail",
                       fmt::format("{} {}: {}", existing ? "put" : "post", entry.id, written.error().full()));
      // Going on here also passes over the pause, which follows successful writes only.
      continue;
    }
    ++(existing ? result.updated : result.added);
    // At 300 ms each, 100 successful writes spend at least 30 seconds here with the real timer;
    // the last write is followed by a pause too.
    co_await parts.pause(write_pause);
  }
  parts.debug.push("sync.push", fmt::format("shikimori: +{} ~{} ={} x{}", result.added, result.updated, result.skipped,
                                            result.failed));
  co_return result;
}
#pragma GCC diagnostic pop

}  // namespace korvel_server::sync
