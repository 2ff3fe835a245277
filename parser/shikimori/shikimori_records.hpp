// What the Shikimori catalogue says about titles, and the outcome of matching a catalogue title
// to the titles of the current site. Each is answered to the page and kept in the metadata cache
// in one compact JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "core/json/record.hpp"

namespace korvel_parser {

// One title as a listing shows it.
struct CatalogItem {
  std::uint64_t id = 0;
  std::string name;
  std::string russian;
  std::string title;  // `russian` when not empty, else `name`
  std::string poster;
  std::string poster_full;
  std::optional<std::string> kind;
  std::optional<float> score;  // only a number above 0
  std::optional<std::string> status;
  std::uint32_t episodes = 0;
  std::uint32_t episodes_aired = 0;
  std::optional<std::int32_t> year;

  bool operator==(const CatalogItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(CatalogItem, (), (id, name, russian, title, poster, poster_full, kind, score,
                                        status, episodes, episodes_aired, year))

struct Genre {
  std::uint64_t id = 0;
  std::string name;
  std::string russian;
  std::string kind;

  bool operator==(const Genre&) const = default;
};
BOOST_DESCRIBE_STRUCT(Genre, (), (id, name, russian, kind))

// One title with its details. In JSON the summary's twelve keys stand at the top level, first.
struct CatalogDetails {
  CatalogItem summary;
  std::string description;  // spoilers and markup removed
  std::vector<Genre> genres;
  std::vector<std::string> english;
  std::vector<std::string> japanese;
  std::vector<std::string> synonyms;
  std::optional<std::uint32_t> duration;  // minutes per episode
  std::optional<std::string> rating;
  std::optional<std::string> next_episode_at;
  std::vector<std::string> studios;
  std::string url;  // the title's page on the catalogue's site

  bool operator==(const CatalogDetails&) const = default;
};
BOOST_DESCRIBE_STRUCT(CatalogDetails, (), (summary, description, genres, english, japanese, synonyms,
                                           duration, rating, next_episode_at, studios, url))
// Flattened, so read from the object form only.
constexpr korvel_core::json::RecordOptions json_options(const CatalogDetails*) { return {.flatten = "summary"}; }

// One page of a listing.
struct CatalogPage {
  std::vector<CatalogItem> items;
  std::uint32_t page = 0;  // as asked for
  bool has_next = false;

  bool operator==(const CatalogPage&) const = default;
};
BOOST_DESCRIBE_STRUCT(CatalogPage, (), (items, page, has_next))

struct RelatedItem {
  std::string relation;
  std::string relation_russian;
  std::string entry_type;  // "anime" or "manga"
  CatalogItem item;
  std::string url;

  bool operator==(const RelatedItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(RelatedItem, (), (relation, relation_russian, entry_type, item, url))

// One site title that a match considered.
struct Candidate {
  std::string id;  // the site's id, as its search hit gives it
  std::string title;
  std::optional<std::string> poster;
  std::optional<std::int32_t> year;
  float score = 0;  // 0 to 1

  bool operator==(const Candidate&) const = default;
};
BOOST_DESCRIBE_STRUCT(Candidate, (), (id, title, poster, year, score))

struct MatchResult {
  std::string source;  // the extractor's registry name
  std::optional<Candidate> best;  // the first candidate when confident enough
  std::vector<Candidate> candidates;  // best first, at most 8

  bool operator==(const MatchResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(MatchResult, (), (source, best, candidates))

// Readers of the catalogue service's own answers. They never fail: what does not fit is skipped.
namespace shikimori {

// One genre object of a GraphQL answer: "id" a whole JSON number, or decimal text with an optional
// leading "+"; "name", "russian" and "kind" texts, empty when missing or not texts.
std::optional<Genre> genre_from_graphql(const korvel_core::json::Value& value);
// The same for a REST answer, whose "id" must be a whole JSON number.
std::optional<Genre> genre_from_rest(const korvel_core::json::Value& value);
// The REST list of all genres: only the entries whose "entry_type" is "Anime" exactly.
std::vector<Genre> anime_genres_from_rest(const korvel_core::json::Value& list);
// The non-empty "name" texts of a list of studio objects.
std::vector<std::string> studio_names(const korvel_core::json::Value& list);
// The "message" texts of a GraphQL "errors" list (empty texts kept).
std::vector<std::string> graphql_error_messages(const korvel_core::json::Value& list);

}  // namespace shikimori

}  // namespace korvel_parser
