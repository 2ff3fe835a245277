/*
 * Derives the catalogue's cache key by appending the serialised query to a fixed prefix.
 */
#include "server/api/catalog.hpp"

#include "core/json/write.hpp"

namespace korvel_server::api {

std::string catalog_cache_key(const CatalogQuery& query) {
  std::string key = "catalog::list::";
  korvel_core::json::write_json(key, query);
  return key;
}

}  // namespace korvel_server::api
