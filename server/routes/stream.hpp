// The stream proxy's routes: a registered video's own address, one address a playlist of the
// video names, and the video's subtitle tracks as WebVTT.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace korvel_server::routes::stream {

// GET /api/stream/{video_id}
boost::asio::awaitable<http::Response> get_stream(http::Request& req, http::RouteContext& ctx);
// GET /api/stream/{video_id}/p?u=...
boost::asio::awaitable<http::Response> get_part(http::Request& req, http::RouteContext& ctx);
// GET /api/stream/{video_id}/subs/{index}
boost::asio::awaitable<http::Response> get_subtitle(http::Request& req, http::RouteContext& ctx);

}  // namespace korvel_server::routes::stream
