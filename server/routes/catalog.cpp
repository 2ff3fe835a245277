/*
 * Serves the catalogue listing, genres, details and related titles, and matches a catalogue title
 * to a site's own titles. A request looks in the metadata cache first, asks the Shikimori client
 * on a miss, and stores only a successful answer before sending it as JSON. The match builds on
 * the details: their names become search queries, the site's extractor runs them, and the hits are
 * merged by id, scored, filtered and ranked. The match helpers touch no shared state; the handlers
 * hold the application state across their waits, and share its cache, debug log and extractors.
 */
#include "server/routes/catalog.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "parser/cache/cache.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/text/matching.hpp"
#include "parser/text/regex.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "server/api/catalog.hpp"
#include "server/http/error_body.hpp"
#include "server/http/readers.hpp"
#include "server/routes/answers.hpp"
#include "server/routes/cached.hpp"
#include "server/routes/gather.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::catalog {

using korvel_core::Result;
using korvel_parser::CatalogPage;
using korvel_parser::Genre;
using korvel_parser::RelatedItem;
using korvel_parser::Search;
namespace shikimori = korvel_parser::shikimori;

namespace {

auto logger() { return korvel_core::log::logger("korvel_server::routes::catalog"); }

// The client's full error text goes both to the log and into the body as the detail, while the
// message names just the step: "genres" gives "catalog genres failed".
http::Response catalog_failure(std::string_view what, const korvel_core::Error& error) {
  std::string detail = error.full();
  logger()->warn("catalog {} failed: {}", what, detail);
  return ErrorBody::answer(502, fmt::format("catalog {} failed", what), detail);
}

// Takes the query by value and moves its strings out, so whatever else needs them, such as the
// cache key, has to be made before the call.
shikimori::ListQuery list_query(api::CatalogQuery query) {
  return shikimori::ListQuery{.q = std::move(query.q),
                              .status = std::move(query.status),
                              .kind = std::move(query.kind),
                              .order = std::move(query.order),
                              .season = std::move(query.season),
                              .genre = std::move(query.genre),
                              .page = query.page,
                              .limit = query.limit};
}

}  // namespace

boost::asio::awaitable<http::Response> list(http::Request& req, http::RouteContext& ctx) {
  auto query = http::read_query<api::CatalogQuery>(req);
  if (!query) co_return std::move(query.error());
  auto state = ctx.state<state::AppState>();
  // Built while the query is still whole, since its strings are moved into the client's query
  // below.
  std::string key = api::catalog_cache_key(*query);
  if (auto cached = cached_answer<CatalogPage>(*state->cache, key)) co_return std::move(*cached);

  auto asking = shikimori::list(*state->shikimori, list_query(std::move(*query)));
  auto page = co_await std::move(asking);
  if (!page) co_return catalog_failure("list", page.error());
  // Reached only with a page in hand, so after a failure the next request asks the catalogue
  // again.
  state->cache->put(std::move(key), *page);
  co_return http::json_answer(*page);
}

boost::asio::awaitable<http::Response> genres(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<state::AppState>();
  // One fixed key is enough, as nothing in the request changes the answer.
  const std::string key = "catalog::genres";
  if (auto cached = cached_answer<std::vector<Genre>>(*state->cache, key)) co_return std::move(*cached);

  auto asking = shikimori::genres(*state->shikimori);
  auto list = co_await std::move(asking);
  if (!list) co_return catalog_failure("genres", list.error());
  state->cache->put(key, *list);
  co_return http::json_answer(*list);
}

// The state comes by reference and is used again after the wait, so the caller must keep it alive
// until the coroutine ends; both callers hold their own pointer to it across the co_await. Since
// details and match_title share this entry, a match also spares a later details request the trip
// to the catalogue.
boost::asio::awaitable<Result<CatalogDetails>> cached_details(const state::AppState& state, std::uint64_t id) {
  std::string key = fmt::format("catalog::details::{}", id);
  if (auto cached = state.cache->get<CatalogDetails>(key)) co_return std::move(*cached);
  auto asking = shikimori::details(*state.shikimori, id);
  auto fetched = co_await std::move(asking);
  // The record is stored and still returned to the caller; an error is passed on without being
  // stored.
  if (fetched) state.cache->put(std::move(key), *fetched);
  co_return fetched;
}

boost::asio::awaitable<http::Response> details(http::Request&, http::RouteContext& ctx) {
  auto id = http::read_path<std::uint64_t>(ctx, "id");
  // The error side already holds the finished response for a bad id, so it is sent as it is.
  if (!id) co_return std::move(id.error());
  auto state = ctx.state<state::AppState>();
  auto fetching = cached_details(*state, *id);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return catalog_failure("details", fetched.error());
  co_return http::json_answer(*fetched);
}

boost::asio::awaitable<http::Response> related(http::Request&, http::RouteContext& ctx) {
  auto id = http::read_path<std::uint64_t>(ctx, "id");
  if (!id) co_return std::move(id.error());
  auto state = ctx.state<state::AppState>();
  // The id is part of the key, so title 42 is kept under "catalog::related::42", apart from its
  // details.
  std::string key = fmt::format("catalog::related::{}", *id);
  if (auto cached = cached_answer<std::vector<RelatedItem>>(*state->cache, key)) co_return std::move(*cached);

  auto asking = shikimori::related(*state->shikimori, *id);
  auto items = co_await std::move(asking);
  if (!items) co_return catalog_failure("related", items.error());
  state->cache->put(std::move(key), *items);
  co_return http::json_answer(*items);
}

// ---- the match ----

std::vector<std::string> match_queries(const CatalogDetails& details) {
  // Views into `details`, in order of preference; they need no copies because `details` outlives
  // the loop.
  std::vector<std::string_view> names{details.summary.russian, details.summary.name};
  for (const std::string& english : details.english) names.push_back(english);

  std::vector<std::string> queries;
  std::vector<std::string> taken;  // normalised forms of the queries
  for (std::string_view name : names) {
    // The limit counts queries kept, not names looked at. With an empty Russian title, a name and
    // three English names that all differ, the queries are the name and the first two English
    // ones.
    if (queries.size() == max_queries) break;
    std::string_view trimmed = korvel_parser::regex::trim_white_space(name);
    if (trimmed.empty()) continue;
    std::string normalized = korvel_parser::matching::normalize_title(trimmed);
    // Names are compared in normalised form, but the query added below is the trimmed original, so
    // the site is searched with the real spelling.
    if (std::ranges::find(taken, normalized) != taken.end()) continue;
    taken.push_back(std::move(normalized));
    queries.emplace_back(trimmed);
  }
  return queries;
}

void add_hits(CandidateMap& map, std::span<const Search> hits, std::span<const std::string> catalog_titles,
              std::optional<std::int32_t> catalog_year) {
  for (const Search& hit : hits) {
    // Also skips hits from earlier calls on the same map, so a title found by two queries is
    // scored once, with the title and year of its first hit.
    if (map.contains(hit.id)) continue;
    float score = korvel_parser::matching::match_score(catalog_titles, hit.title, catalog_year, hit.meta.year);
    map.emplace(hit.id, Candidate{.id = hit.id,
                                  .title = hit.title,
                                  .poster = hit.meta.poster,
                                  .year = hit.meta.year,
                                  .score = score});
  }
}

std::vector<Candidate> collect_candidates(CandidateMap&& map) {
  std::vector<Candidate> kept;
  kept.reserve(map.size());
  // Kept candidates are moved out of the map, which leaves hollow entries behind; clearing it
  // afterwards hands the caller an empty map instead.
  for (auto& [id, candidate] : map)
    if (candidate.score >= candidate_threshold) kept.push_back(std::move(candidate));
  map.clear();
  return kept;
}

MatchResult rank_candidates(std::string source, std::vector<Candidate> candidates) {
  // The sort is stable, so candidates with equal scores stay in the order they came in.
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // The size check matters: a bare resize would pad a shorter list with blank candidates.
  if (candidates.size() > max_candidates) candidates.resize(max_candidates);
  MatchResult result{.source = std::move(source), .best = std::nullopt, .candidates = std::move(candidates)};
  // `best` is a copy, so the title stays in the list too. Scores 0.81 and 0.50 give the first as
  // best; 0.77 and 0.50 give no best, yet both remain as candidates.
  if (!result.candidates.empty() && result.candidates.front().score >= best_threshold)
    result.best = result.candidates.front();
  return result;
}

std::string match_event_text(const CatalogDetails& details, const MatchResult& result) {
  if (!result.best) return fmt::format("{} on {}: no confident match", details.summary.title, result.source);
  return fmt::format("{} on {}: {} ({:.2f})", details.summary.title, result.source, result.best->title,
                     result.best->score);
}

// g++ 12 takes the frame allocator of this coroutine for a mismatched one once it is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<http::Response> match_title(http::Request& req, http::RouteContext& ctx) {
  auto id = http::read_path<std::uint64_t>(ctx, "id");
  if (!id) co_return std::move(id.error());
  auto params = http::read_query_map(req);
  auto state = ctx.state<state::AppState>();

  std::string source;
  // A `source` parameter wins whenever it is present, even if empty; the state is asked only when
  // it is absent, and that lookup can itself fail.
  if (auto given = params.find("source"); given != params.end()) {
    source = given->second;
  } else {
    auto active = state->source();
    if (!active) co_return state_failure(active.error());
    source = std::move(*active);
  }

  // The site is in the key because the same title matches differently on each one. A stored match
  // is answered before the extractor is looked up.
  std::string key = fmt::format("catalog::match::{}::{}", source, *id);
  if (auto cached = cached_answer<MatchResult>(*state->cache, key)) co_return std::move(*cached);

  // A name registered with a null extractor counts as unknown, which makes the dereference below
  // valid.
  auto found = state->extractors.find(source);
  if (found == state->extractors.end() || !found->second)
    co_return ErrorBody::answer(400, fmt::format("unknown source `{}`", source));
  const korvel_parser::Extractor& extractor = *found->second;

  auto fetching = cached_details(*state, *id);
  auto fetched = co_await std::move(fetching);
  if (!fetched) {
    std::string detail = fetched.error().full();
    logger()->warn("catalog details {} failed: {}", *id, detail);
    state->debug.push("catalog.error", fmt::format("catalog details failed: {}", detail));
    co_return ErrorBody::answer(502, "catalog details failed", detail);
  }
  const CatalogDetails& title = *fetched;

  std::vector<std::string> queries = match_queries(title);
  std::vector<boost::asio::awaitable<Result<std::vector<Search>>>> searches;
  searches.reserve(queries.size());
  // An asio awaitable does nothing until it is awaited, so this only prepares the searches; gather
  // runs them. `queries` stays in this frame meanwhile, so its strings outlive the searches.
  for (const std::string& query : queries) searches.push_back(extractor.search(query));
  auto searching = gather(std::move(searches));
  std::vector<Result<std::vector<Search>>> outcomes = co_await std::move(searching);

  // Scoring gets the synonyms as well, although they are not searched for, so a hit can still
  // score through one of them.
  const std::vector<std::string> titles = korvel_parser::matching::catalog_title_variants(
      title.summary.russian, title.summary.name, title.english, title.synonyms);
  CandidateMap scored;
  bool any_succeeded = false;
  // Stays as it is when the title yields no usable name: the loop then has nothing to go through
  // and the 502 below carries "no queries".
  std::string last_failure = "no queries";
  for (auto& outcome : outcomes) {
    if (!outcome) {
      last_failure = outcome.error().full();
      continue;
    }
    // A search that succeeds with no hits counts too. One such search beside two failed ones gives
    // an ordinary answer with no candidates, not a 502.
    any_succeeded = true;
    add_hits(scored, *outcome, titles, title.summary.year);
  }
  if (!any_succeeded) {
    std::string error = fmt::format("catalog match on {} failed", source);
    logger()->warn("{}: {}", error, last_failure);
    state->debug.push("catalog.error", fmt::format("{}: {}", error, last_failure));
    co_return ErrorBody::answer(502, error, last_failure);
  }

  MatchResult result = rank_candidates(source, collect_candidates(std::move(scored)));
  // A match without a best title or candidates is stored as well. The event below is pushed only
  // for a freshly computed match, not for one from the cache.
  state->cache->put(std::move(key), result);
  state->debug.push("catalog.match", match_event_text(title, result));
  co_return http::json_answer(result);
}
#pragma GCC diagnostic pop

}  // namespace korvel_server::routes::catalog
