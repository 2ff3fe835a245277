// The current site's extractor, as the search, title and episode routes take it.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "server/http/response.hpp"

namespace korvel_parser {
class Extractor;
}

namespace korvel_server::state {
class AppState;
}

namespace korvel_server::routes {

struct ActiveSite {
  std::string name;                          // the active source's name, as the cache keys use it
  const korvel_parser::Extractor* extractor;  // owned by the state's map, which never changes
};

// The active source and its extractor; or 503 {"error":"no active extractor `{name}`"} when the
// state's map has none under that name, or 500 with the lock's text when the source is unreadable.
std::expected<ActiveSite, http::Response> active_site(const state::AppState& state);

}  // namespace korvel_server::routes
