// A metadata-cache hit answered as the text the cache holds: the record's compact JSON, which
// is what writing the decoded record again would give. The text is still read back as the
// record first (outside the cache's lock), so an entry of an older form is a miss, and the
// fresh answer put after it replaces it.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/read.hpp"
#include "parser/cache/cache.hpp"
#include "server/http/response.hpp"

namespace korvel_server::routes {

template <class T>
std::optional<http::Response> cached_answer(const korvel_parser::cache::Cache& cache, std::string_view key) {
  auto text = cache.get_json(key);
  if (!text || !korvel_core::json::from_json<T>(*text)) return std::nullopt;
  return http::Response::json(200, std::move(*text));
}

}  // namespace korvel_server::routes
