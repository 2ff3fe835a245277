// The query of the catalogue listing, and the cache key made from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "core/json/record.hpp"

namespace korvel_server::api {

// Values exactly as the page sent them: neither trimmed nor bounded; an empty value is not absent.
struct CatalogQuery {
  std::optional<std::string> q;
  std::optional<std::string> status;
  std::optional<std::string> kind;
  std::optional<std::string> order;
  std::optional<std::string> season;
  std::optional<std::string> genre;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> limit;

  bool operator==(const CatalogQuery&) const = default;
};
BOOST_DESCRIBE_STRUCT(CatalogQuery, (), (q, status, kind, order, season, genre, page, limit))

// "catalog::list::" and the query's compact JSON: queries that differ only in key order or in
// keys that are no field share an entry.
std::string catalog_cache_key(const CatalogQuery& query);

}  // namespace korvel_server::api
