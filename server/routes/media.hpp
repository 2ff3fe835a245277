// The page's media-session report: what plays in the page, and the commands waiting for it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/json/value.hpp"
#include "server/api/media.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace korvel_server::routes::media {

// POST "/api/media/state": {"commands": [...], "ok": true}, or {"ok": false, "reason":
// "disabled"} while media controls are off in the configuration (nothing stored then).
boost::asio::awaitable<http::Response> state(http::Request& req, http::RouteContext& ctx);

// {"action": ..., "position": ...}, the position only when there is one.
korvel_core::json::Value media_command_to_json(const api::MediaCommand& command);

}  // namespace korvel_server::routes::media
