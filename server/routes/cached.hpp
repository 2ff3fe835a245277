// A metadata-cache hit answered as the text the cache holds: the record's compact JSON, which
// is what writing the decoded record again would give. The cache knows the text reads as the
// record (it was put as one, or was read as one once), so an entry of an older form is a miss
// that the cache drops, and the fresh answer put after it replaces it; the text is shared with
// the cache, not copied.
#pragma once

#include <optional>
#include <string_view>

#include "parser/cache/cache.hpp"
#include "server/http/response.hpp"

namespace korvel_server::routes {

template <class T>
std::optional<http::Response> cached_answer(const korvel_parser::cache::Cache& cache, std::string_view key) {
  auto text = cache.get_text_as<T>(key);
  if (!text) return std::nullopt;
  return http::Response::json(200, std::move(text));
}

}  // namespace korvel_server::routes
