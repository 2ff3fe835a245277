// The catalogue routes: a page of the listing, the genres, one title's details and related
// titles, and the match of a catalogue title to the titles of a site. Every answer is kept in the
// metadata cache ("catalog::list::{query}", "catalog::genres", "catalog::details::{id}",
// "catalog::related::{id}", "catalog::match::{site}::{id}"); failures never are.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/shikimori/shikimori_records.hpp"
#include "parser/extractors/site_records.hpp"
#include "server/http/router.hpp"

namespace korvel_server::state {
class AppState;
}

namespace korvel_server::routes::catalog {

using korvel_parser::CatalogDetails;
using korvel_parser::Candidate;
using korvel_parser::MatchResult;

// Each answers its record, or 502 "catalog {list|genres|details|related} failed" with the
// catalogue client's error as the detail.
boost::asio::awaitable<http::Response> list(http::Request& req, http::RouteContext& ctx);
boost::asio::awaitable<http::Response> genres(http::Request& req, http::RouteContext& ctx);
boost::asio::awaitable<http::Response> details(http::Request& req, http::RouteContext& ctx);
boost::asio::awaitable<http::Response> related(http::Request& req, http::RouteContext& ctx);

// Query `source` (the active source when absent). 400 "unknown source `{source}`" for a site the
// state has no extractor for; 502 "catalog details failed", or "catalog match on {source}
// failed" when no search succeeded (detail: the last failure, or "no queries").
boost::asio::awaitable<http::Response> match_title(http::Request& req, http::RouteContext& ctx);

// One title's details, from the cache or from the catalogue and then into the cache.
boost::asio::awaitable<korvel_core::Result<CatalogDetails>> cached_details(const state::AppState& state,
                                                                           std::uint64_t id);

// ---- the match, step by step ----

inline constexpr float candidate_threshold = 0.35f;  // kept as a candidate at this score or more
inline constexpr float best_threshold = 0.78f;       // offered as the match at this score or more
inline constexpr std::size_t max_candidates = 8;
inline constexpr std::size_t max_queries = 3;

// What a site is searched for: the Russian title, the name, then the English names, each trimmed,
// empty ones and those that normalise like one already taken left out; at most three.
std::vector<std::string> match_queries(const CatalogDetails& details);

// Scored site titles by site id. The first hit of an id is the one kept.
using CandidateMap = std::unordered_map<std::string, Candidate>;
void add_hits(CandidateMap& map, std::span<const korvel_parser::Search> hits,
              std::span<const std::string> catalog_titles, std::optional<std::int32_t> catalog_year);

// The candidates that score 0.35 or more, in the map's order.
std::vector<Candidate> collect_candidates(CandidateMap&& map);

// Highest score first, at most eight; `best` is the first when it scores 0.78 or more.
MatchResult rank_candidates(std::string source, std::vector<Candidate> candidates);

// The "catalog.match" event: "{title} on {source}: {best title} ({score, two decimals})", or
// "... no confident match".
std::string match_event_text(const CatalogDetails& details, const MatchResult& result);

}  // namespace korvel_server::routes::catalog
