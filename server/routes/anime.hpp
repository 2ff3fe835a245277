// GET /api/anime/{id} and /api/anime/{id}/episodes: one title of the current site, kept in the
// metadata cache under "anime::{site}::{id}" for both routes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/router.hpp"

namespace korvel_server::routes::anime {

// The title with its episodes; 502 "anime lookup failed", 503 when the site has no extractor.
boost::asio::awaitable<http::Response> anime(http::Request& req, http::RouteContext& ctx);
// The same title's episodes alone, as a JSON array; the same failures.
boost::asio::awaitable<http::Response> episodes(http::Request& req, http::RouteContext& ctx);

}  // namespace korvel_server::routes::anime
