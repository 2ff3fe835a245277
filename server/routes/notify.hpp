// The notification routes: the inbox as it is, marking it read and clearing it. The inbox file is
// written on the blocking pool; the answers do not depend on whether that write succeeded.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::routes::notify {

namespace asio = boost::asio;

// GET "/api/notifications": {"events": [...], "unread": n}, newest first.
asio::awaitable<http::Response> list(http::Request& req, http::RouteContext& ctx);
// POST "/api/notifications/read": the counter to 0; {"ok": true}.
asio::awaitable<http::Response> read(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// POST "/api/notifications/clear": no events and the counter 0; {"ok": true}.
asio::awaitable<http::Response> clear(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);

}  // namespace korvel_server::routes::notify
