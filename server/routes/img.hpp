// The image proxy: posters and thumbnails from outside hosts, answered from this server so the
// page needs no outside origin, and kept in the image cache.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace korvel_server::routes::img {

// GET /api/img?u={absolute image address}
boost::asio::awaitable<http::Response> get_image(http::Request& req, http::RouteContext& ctx);

}  // namespace korvel_server::routes::img
