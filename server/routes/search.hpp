// GET /api/search: the current site's search, kept in the metadata cache under
// "search::{site}::{query}".
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/router.hpp"

namespace korvel_server::routes::search {

// Query `q`, searched as it came (an absent one as the empty text); answers the hits as a JSON
// array, 502 "search failed" when the site fails, 503 when the site has no extractor.
boost::asio::awaitable<http::Response> search(http::Request& req, http::RouteContext& ctx);

}  // namespace korvel_server::routes::search
