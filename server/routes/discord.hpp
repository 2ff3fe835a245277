// The Discord rich-presence routes: whether presence can work, and what to publish.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::routes::discord {

// GET "/api/discord/status": {"app_id_set", "enabled"}
boost::asio::awaitable<http::Response> status(http::Request& req, http::RouteContext& ctx);
// POST "/api/discord/presence" with a Presence: {"ok": true} once handed to the Discord client
// (whether or not one runs), or {"ok": false, "reason": "disabled" | "no app_id"}. The exchange
// with the Discord client runs on the pool.
boost::asio::awaitable<http::Response> presence(http::Request& req, http::RouteContext& ctx,
                                                boost::asio::thread_pool& blocking);

}  // namespace korvel_server::routes::discord
