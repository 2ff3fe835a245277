// GET /api/ongoing: the current site's airing titles, kept in the metadata cache under
// "ongoing::{site}".
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/router.hpp"

namespace korvel_server::routes::ongoing {

// Answers the titles as a JSON array; 502 "ongoing failed" with the detail
// "ongoing on `{site}` failed: {error}", 503 when the site has no extractor.
boost::asio::awaitable<http::Response> ongoing(http::Request& req, http::RouteContext& ctx);

}  // namespace korvel_server::routes::ongoing
