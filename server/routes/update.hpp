// The update routes: whether the program can update itself, a check for a newer version, an
// install that runs on after its answer (the page reads GET "/api/update" until the stage is
// "ready" or "error"), and the restart. They act through the update bridge the state holds, and
// answer 501 without one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "server/http/response.hpp"
#include "server/http/route_context.hpp"
#include "server/http/request.hpp"
#include "server/state/update_status.hpp"

namespace korvel_server::state {
class AppState;
}

namespace korvel_server::routes::update {

// GET "/api/update"
boost::asio::awaitable<http::Response> status(http::Request& req, http::RouteContext& ctx);
// POST "/api/update/check"
boost::asio::awaitable<http::Response> check(http::Request& req, http::RouteContext& ctx);
// POST "/api/update/install"
boost::asio::awaitable<http::Response> install(http::Request& req, http::RouteContext& ctx);
// POST "/api/update/restart"
boost::asio::awaitable<http::Response> restart(http::Request& req, http::RouteContext& ctx);

// 501 {"error": "updates are only available in the desktop app", "supported": false}
http::Response unsupported();

// The background part of an accepted install.
boost::asio::awaitable<void> install_task(std::shared_ptr<korvel_server::update::UpdateBridge> bridge,
                                          korvel_server::update::InstallProgressFn progress,
                                          std::shared_ptr<state::AppState> state);

// Records one progress report of an install.
void on_install_progress(state::AppState& state, std::uint64_t downloaded, std::optional<std::uint64_t> total);

}  // namespace korvel_server::routes::update
