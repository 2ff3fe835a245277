/*
 * Turns AnimeGo pages and player fragments into search results, updates, titles and sources. Each
 * run_ method builds an address under base_, fetches it through client_ and gives the text to a
 * parsing function; the player requests go through get_content_json, which takes the HTML out of a
 * JSON answer. run_anime joins the title page, the player fragment and the further episode pages,
 * which fetch_in_order reads with a bounded number of workers. The "film:" ids it makes for titles
 * without episodes are taken apart again in run_sources.
 */
#include "parser/extractors/animego.hpp"

#include <atomic>
#include <exception>
#include <optional>
#include <unordered_set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "parser/config/endpoints.hpp"
#include "parser/extractors/animego_pages.hpp"
#include "parser/extractors/common.hpp"
#include "parser/extractors/ssr.hpp"

// g++ 12 inlines Asio's coroutine-frame allocator (aligned_alloc, with its matching free) into
// this file's larger coroutines and then mistakes the pair for a mismatched new and delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvel_parser::extractors::animego {

namespace asio = boost::asio;
using korvel_core::fail;
using korvel_core::Result;

namespace {

auto logger() { return korvel_core::log::logger("korvel_parser::extractors::animego"); }

// State shared by the workers of one fetch_in_order call. `fetch` is borrowed, so the caller's
// function must outlive the workers. `results` gets its full size before they start and is never
// resized, so each worker writes its own slot without a lock.
struct PageRun {
  const PageFetch* fetch;
  std::uint64_t count;
  std::atomic<std::uint64_t> next{0};
  std::vector<std::optional<Result<std::string>>> results;
};

// Takes the next index until none is left; the workers together keep the bound.
asio::awaitable<void> page_worker(std::shared_ptr<PageRun> run) {
  for (;;) {
    // The atomic step hands each index to one worker. `next` runs past `count`, since each worker
    // that finishes normally stops on a number at or above it.
    const std::uint64_t index = run->next.fetch_add(1);
    if (index >= run->count) co_return;
    Result<std::string> result = co_await (*run->fetch)(index);
    // A failed Result is stored like a good one and does not stop the other pages; only an
    // exception ends the worker.
    run->results[index].emplace(std::move(result));
  }
}

}  // namespace

asio::awaitable<std::vector<Result<std::string>>> fetch_in_order(std::uint64_t count, std::size_t in_flight,
                                                                 const PageFetch& fetch) {
  std::vector<Result<std::string>> out;
  if (count == 0) co_return out;
  auto run = std::make_shared<PageRun>();
  run->fetch = &fetch;
  run->count = count;
  run->results.resize(count);

  auto executor = co_await asio::this_coro::executor;
  // At least one worker, even for an `in_flight` of 0, or the slots would stay empty; never more
  // than there are pages. With 4 in flight, 2 pages get 2 workers and 49 pages get 4.
  const std::uint64_t workers = std::min<std::uint64_t>(count, std::max<std::size_t>(in_flight, 1));
  using Op = decltype(asio::co_spawn(executor, page_worker(run), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(workers);
  // A deferred co_spawn only describes the start; the workers begin when the group is awaited.
  for (std::uint64_t i = 0; i < workers; ++i) ops.push_back(asio::co_spawn(executor, page_worker(run), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  auto [order, errors] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  // Must come before the results are read: a worker that threw leaves its slot empty, and the loop
  // below dereferences each slot unchecked.
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);

  out.reserve(count);
  for (auto& result : run->results) out.push_back(std::move(*result));
  co_return out;
}

// The address is copied here, so an extractor keeps the one that was installed when it was built.
AnimeGo::AnimeGo(http_client::HttpClient client) : AnimeGo(std::move(client), endpoints::current()->animego) {}

AnimeGo::AnimeGo(http_client::HttpClient client, std::string base) : client_(std::move(client)), base_(std::move(base)) {}

ExtractorInfo AnimeGo::info() const {
  return ExtractorInfo{.name = "animego", .base_url = base_, .notes = "SSR + JSON API", .kind = SourceKind::Ssr,
                       .dubbers = 0};
}

Extractor::Task<std::string> AnimeGo::get_content_json(const std::string& path) const {
  const std::string url = base_ + path;
  auto answer = co_await client_.get_json(url);
  if (!answer) co_return fail(fmt::format("GET {}", path), std::move(answer).error());
  auto content = string_at(*answer, "/data/content");
  if (!content) co_return fail(fmt::format("{}: no data.content in response", path));
  co_return std::string(*content);
}

Extractor::Task<std::vector<Search>> AnimeGo::run_search(std::string query) const {
  const std::string url = fmt::format("{}/search/anime?q={}", base_, ssr::url_encode(query));
  auto page = co_await client_.get_text(url);
  if (!page) co_return std::unexpected(std::move(page).error());
  co_return read_search_page(*page);
}

Extractor::Task<std::vector<Ongoing>> AnimeGo::run_ongoing() const {
  auto page = co_await client_.get_text(base_);
  if (!page) co_return std::unexpected(std::move(page).error());
  co_return read_updates_page(*page);
}

Extractor::Task<Anime> AnimeGo::run_anime(std::string id) const {
  auto number = trailing_number(id);
  if (!number) co_return fail(fmt::format("animego: bad anime id `{}`", id));

  // The title page only adds details: without it the title is named by its id.
  std::optional<TitlePage> page;
  const std::string page_url = fmt::format("{}/anime/{}", base_, id);
  auto response = co_await client_.get(page_url);
  // A failed request or a status outside 200 to 299 leaves `page` empty and the work goes on; a
  // failure while reading the body of a good answer ends the call.
  if (response && response->status() >= 200 && response->status() <= 299) {
    auto text = co_await http_client::HttpClient::read_text(*response);
    if (!text) co_return std::unexpected(std::move(text).error());
    page = read_title_page(*text);
  }

  const std::string player_path = fmt::format("/player/{}", *number);
  auto fragment = co_await get_content_json(player_path);
  if (!fragment) co_return std::unexpected(std::move(fragment).error());
  // Checked before the episodes are parsed, since a fragment without episodes would otherwise be
  // turned into a film entry below.
  if (is_blocked(*fragment)) co_return fail("animego: this title is not available in your country");

  Anime anime;
  anime.id = id;
  anime.title = page ? page->title : id;
  if (page) {
    anime.description = page->description;
    anime.poster = page->poster.value_or(std::string());
  }
  const bool film = page && page->film;
  anime.episodes = parse_episode_items(*fragment);

  std::uint64_t pages = episode_page_count(*fragment);
  if (pages > max_episode_pages) {
    logger()->warn("animego: {} lists {} episode pages; reading the first {}", id, pages, max_episode_pages);
    pages = max_episode_pages;
  }
  // The fragment already read counts as the first page. The test keeps a count of 0 from wrapping
  // around. A count of 3 leaves 2 further pages, asked for as page=1 and page=2; a count of 120 is
  // cut to 50 and leaves 49.
  const std::uint64_t further = pages > 1 ? pages - 1 : 0;
  const std::string title_number = *number;
  // A coroutine lambda keeps its captures in the closure, not in its own frame. `fetch` and
  // `title_number` are locals of this coroutine, which stays suspended until all pages have ended,
  // so both outlive every call.
  PageFetch fetch = [this, &title_number](std::uint64_t index) -> asio::awaitable<Result<std::string>> {
    const std::string path = fmt::format("/player/{}/episodes?page={}", title_number, index + 1);
    co_return co_await get_content_json(path);
  };
  auto results = co_await fetch_in_order(further, episode_pages_in_flight, fetch);

  std::unordered_set<std::string> seen;
  for (const auto& episode : anime.episodes) seen.insert(episode.id);
  for (std::uint64_t i = 0; i < results.size(); ++i) {
    // A page that failed is logged and skipped, so the title may come back with a gap in its
    // episodes.
    if (!results[i]) {
      logger()->warn("animego: episodes page {} of {}: {}", i + 1, id, results[i].error().full());
      continue;
    }
    // The first episode seen with an id wins, and pages are merged in index order whatever order
    // they arrived in.
    for (auto& episode : parse_episode_items(*results[i]))
      if (seen.insert(episode.id).second) anime.episodes.push_back(std::move(episode));
  }

  // A film drops any episodes that were parsed. Without a title page `film` is false, so only an
  // empty list leads here.
  if (film || anime.episodes.empty()) {
    Episode only;
    only.id = "film:" + id;
    only.title = anime.title;
    only.num = 1;
    anime.episodes.assign(1, std::move(only));
  }
  co_return anime;
}

Extractor::Task<std::vector<Source>> AnimeGo::run_sources(std::string episode_id) const {
  // An id such as "film:some-slug-123" loses its 5-character prefix and leads to "/player/123";
  // any other id goes into the videos path as it stands.
  const bool film = episode_id.size() >= 5 && std::string_view(episode_id).starts_with("film:");
  std::string path;
  if (film) {
    const std::string rest = episode_id.substr(5);
    auto number = trailing_number(rest);
    if (!number) co_return fail(fmt::format("animego: bad film id `{}`", rest));
    path = fmt::format("/player/{}", *number);
  } else {
    path = fmt::format("/player/videos/{}", episode_id);
  }
  auto fragment = co_await get_content_json(path);
  if (!fragment) co_return std::unexpected(std::move(fragment).error());
  co_return parse_player_buttons(*fragment, episode_id, film);
}

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints) {
  return std::make_unique<AnimeGo>(std::move(client), endpoint(endpoints, "animego"));
}

}  // namespace korvel_parser::extractors::animego
