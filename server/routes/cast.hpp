// The casting routes: receiver discovery, and the one receiver connection opened, used and
// closed. Failures answer {"error","status"} with 400 or 502, not the shared error body.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace korvel_server::routes::cast {

// {"error": text, "status": status} with that status.
http::Response error_reply(std::uint16_t status, const std::string& text);

// GET "/api/cast/devices": {"devices":[{"addr","name","port"}...]}, after a little over 2 s.
boost::asio::awaitable<http::Response> devices(http::Request& req, http::RouteContext& ctx);
// POST "/api/cast/connect" {"addr","name"?,"port"?}: {"ok":true,"status":reply}.
boost::asio::awaitable<http::Response> connect(http::Request& req, http::RouteContext& ctx);
// GET "/api/cast/status": the receiver's reply to "status"; a failure also drops the connection.
boost::asio::awaitable<http::Response> status(http::Request& req, http::RouteContext& ctx);
// POST "/api/cast/play": the receiver's reply to "play", with loopback addresses made reachable.
boost::asio::awaitable<http::Response> play(http::Request& req, http::RouteContext& ctx);
// POST "/api/cast/control" {"action","position"?}: {"ok":true} once the command is written.
boost::asio::awaitable<http::Response> control(http::Request& req, http::RouteContext& ctx);
// POST "/api/cast/disconnect": "stop", then the connection closed; always {"ok":true}.
boost::asio::awaitable<http::Response> disconnect(http::Request& req, http::RouteContext& ctx);

}  // namespace korvel_server::routes::cast
