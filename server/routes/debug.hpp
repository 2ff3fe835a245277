// The debug-log routes: the events, emptying the log, debug mode on and off, and a status
// record with the server's counters and player settings.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/json/value.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace korvel_server::state {
class AppState;
}

namespace korvel_server::routes::debug {

// GET "/api/debug/events": {"events": [...]}, oldest first.
boost::asio::awaitable<http::Response> events(http::Request& req, http::RouteContext& ctx);
// POST "/api/debug/clear": {"ok": true}; the body is not read.
boost::asio::awaitable<http::Response> clear(http::Request& req, http::RouteContext& ctx);
// POST "/api/debug/mode": {"on": flag} → {"debug": flag, "ok": true}
boost::asio::awaitable<http::Response> set_mode(http::Request& req, http::RouteContext& ctx);
// GET "/api/debug/status"
boost::asio::awaitable<http::Response> status(http::Request& req, http::RouteContext& ctx);

// The names of the state's site extractors, as a JSON array.
korvel_core::json::Value extractor_names(const state::AppState& state);

}  // namespace korvel_server::routes::debug
