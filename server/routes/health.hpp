// GET "/api/health": a short record of how the server is doing.
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace korvel_server::routes::health {

// The version the health record reports.
inline constexpr std::string_view version = "0.2.7";

// {"cache_len","current_source","extractors","status":"ok","version","videos_len"}
boost::asio::awaitable<http::Response> health(http::Request& req, http::RouteContext& ctx);

}  // namespace korvel_server::routes::health
