// The new-episode notifier: the loop that decides when to check, and one pass over a batch.
#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "server/library/library_async.hpp"
#include "server/library/notify.hpp"
#include "server/state/state.hpp"

namespace korvel_server::notify {
namespace {

using korvel_core::Result;

auto logger() { return korvel_core::log::logger("korvel_server::notify"); }

bool is_candidate(const library::Entry& e) { return e.id != 0 && e.status && *e.status == "watching"; }

asio::awaitable<Result<std::vector<library::Entry>>> list_library(const NotifierParts& parts) {
  library::LibraryDb db = parts.library;
  std::function<Result<std::vector<library::Entry>>()> work = [db] { return library::list_entries(db); };
  co_return co_await library::on_blocking_pool(parts.blocking, work);
}

// The stored counts brought up to what the catalogue reports: the larger total, the new aired
// count. Read and written under one hold of the library's lock.
using UpdateResult = std::expected<std::optional<library::Entry>, library::UpdateFailure>;
asio::awaitable<UpdateResult> write_counts(const NotifierParts& parts, std::uint64_t id, std::uint32_t aired,
                                           std::uint32_t total) {
  library::LibraryDb db = parts.library;
  std::function<UpdateResult()> work = [db, id, aired, total] {
    return library::update_entry(db, id, [&](library::Entry& e) {
      e.episodes = std::max(e.episodes, total);
      e.episodes_aired = aired;
    });
  };
  co_return co_await library::on_blocking_pool(parts.blocking, work);
}

struct Candidate {
  std::uint64_t id;
  std::string title;
  std::uint32_t aired;
};

// One title of a batch: its details, an event when its aired count grew, the counts written back.
asio::awaitable<void> check_one(const NotifierParts& parts, const Candidate& candidate) {
  const std::uint64_t id = candidate.id;
  const std::uint32_t old = candidate.aired;
  auto details = co_await parts.details(id);
  if (!details) {
    parts.debug.push("notify.skip", fmt::format("{}: {}", id, details.error().full()));
    co_return;
  }
  const std::uint32_t aired = details->summary.episodes_aired;
  const std::uint32_t total = details->summary.episodes;
  if (old != 0 && aired > old) {
    logger()->info("notify: «{}» episodes {} → {}", candidate.title, old, aired);
    EpisodeEvent event{id, candidate.title, old, aired, parts.time.unix_now()};
    std::shared_ptr<NotifyStore> store = parts.store;
    std::function<void()> push = [store, event] { push_event(*store, event); };
    co_await library::on_blocking_pool(parts.blocking, push);
    auto written = co_await write_counts(parts, id, aired, total);
    // A missing entry or one that could not be read is passed over; the event stays. A failed
    // save is kept in memory: the next pass saves it and never announces these episodes again.
    if (!written && written.error().step == library::UpdateStep::save) {
      logger()->warn("notify: library update {}: {}", id, written.error().error.full());
      keep_unsaved(*parts.store, id, {aired, total});
    } else {
      drop_unsaved(*parts.store, id);
    }
  } else if (old == 0 && aired > 0) {
    // The first count a title gets is written quietly: nothing was known to have grown.
    (void)co_await write_counts(parts, id, aired, total);
  }
}

}  // namespace

NotifierTime NotifierTime::real() {
  NotifierTime time;
  time.now = [] { return std::chrono::steady_clock::now(); };
  time.sleep = [](std::chrono::milliseconds duration) -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  };
  time.unix_now = [] { return library::unix_now(); };
  return time;
}

std::uint64_t interval_seconds(const NotifyConfig& config) noexcept {
  std::uint64_t minutes = std::max(config.interval_min, shortest_interval_min);
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / 60;
  return minutes > most ? std::numeric_limits<std::uint64_t>::max() : minutes * 60;
}

// Saves what earlier passes announced but could not save; what fails again stays for the next.
asio::awaitable<void> save_unsaved(const NotifierParts& parts) {
  for (const auto& [id, counts] : unsaved_counts(*parts.store)) {
    auto written = co_await write_counts(parts, id, counts.aired, counts.total);
    if (!written && written.error().step == library::UpdateStep::save) {
      logger()->warn("notify: library update {}: {}", id, written.error().error.full());
      continue;
    }
    drop_unsaved(*parts.store, id);
  }
}

asio::awaitable<void> check_new_episodes(const NotifierParts& parts) {
  if (!parts.config().enabled) co_return;
  co_await save_unsaved(parts);
  const auto unsaved = unsaved_counts(*parts.store);
  auto listed = co_await list_library(parts);
  if (!listed) {
    logger()->debug("notify: library read failed: {}", listed.error().full());
    co_return;
  }
  std::vector<Candidate> candidates;
  for (const auto& e : *listed) {
    if (!is_candidate(e)) continue;
    // A count announced already counts as known, saved or not.
    std::uint32_t aired = e.episodes_aired;
    if (auto it = unsaved.find(e.id); it != unsaved.end()) aired = std::max(aired, it->second.aired);
    candidates.push_back({e.id, e.title, aired});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
  std::vector<std::uint64_t> ids;
  ids.reserve(candidates.size());
  for (const auto& c : candidates) ids.push_back(c.id);

  const std::vector<std::uint64_t> batch = next_batch(*parts.store, ids);
  for (std::uint64_t id : batch) {
    const Candidate& candidate =
        *std::find_if(candidates.begin(), candidates.end(), [id](const Candidate& c) { return c.id == id; });
    co_await check_one(parts, candidate);
  }
}

asio::awaitable<void> run_notifier(NotifierParts parts) {
  // The start-up sweep: every watched title once, when nothing changes meanwhile.
  if (auto listed = co_await list_library(parts)) {
    std::size_t count = static_cast<std::size_t>(std::count_if(listed->begin(), listed->end(), is_candidate));
    std::size_t batches = (count + batch_size - 1) / batch_size;
    for (std::size_t i = 0; i < batches; ++i) {
      if (!parts.config().enabled) break;
      co_await check_new_episodes(parts);
      if (i + 1 < batches && !co_await parts.time.sleep(sweep_pause)) co_return;
    }
  }
  auto last = parts.time.now();
  for (;;) {
    if (!co_await parts.time.sleep(tick)) co_return;
    NotifyConfig config = parts.config();
    if (!config.enabled) continue;
    auto now = parts.time.now();
    std::uint64_t elapsed =
        now > last ? static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(now - last).count()) : 0;
    if (elapsed < interval_seconds(config)) continue;
    co_await check_new_episodes(parts);
    last = parts.time.now();
  }
}

asio::awaitable<void> episode_notifier(std::shared_ptr<state::AppState> state, asio::thread_pool& blocking) {
  NotifierParts parts{.library = state->library,
                      .store = state->notifications,
                      .debug = state->debug,
                      .config = [state] { return state->config().notify; },
                      .details = {},
                      .time = NotifierTime::real(),
                      .blocking = &blocking};
  std::shared_ptr<const korvel_parser::ShikimoriClient> client = state->shikimori;
  parts.details = [client](std::uint64_t id) -> asio::awaitable<korvel_core::Result<CatalogDetails>> {
    if (!client) co_return korvel_core::fail("shikimori: no catalogue client");
    auto asking = korvel_parser::shikimori::details(*client, id);
    co_return co_await std::move(asking);
  };
  auto running = run_notifier(std::move(parts));
  co_await std::move(running);
}

}  // namespace korvel_server::notify
