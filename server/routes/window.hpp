// The routes through which the page drives the desktop shell's windows: the main window's
// fullscreen, and the mini window with its session, its progress reports and its open state.
// Without a shell the hooks are empty: the "supported" routes say false and the commanding
// routes answer 501 "no native window".
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::routes::window {

namespace asio = boost::asio;

// GET "/api/window/fullscreen"
asio::awaitable<http::Response> fullscreen_supported(http::Request& req, http::RouteContext& ctx);
// POST "/api/window/fullscreen" {"on": flag}; the hook runs on the pool, it waits for the shell.
asio::awaitable<http::Response> fullscreen_set(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// GET "/api/window/pip"
asio::awaitable<http::Response> pip_supported(http::Request& req, http::RouteContext& ctx);
// POST "/api/window/pip" {"session": any}: a new session, then the window opened.
asio::awaitable<http::Response> pip_open(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// GET "/api/window/pip/session": the session as posted; 404 {"error":"no session"}.
asio::awaitable<http::Response> pip_session(http::Request& req, http::RouteContext& ctx);
// POST "/api/window/pip/progress" {time, duration, paused, action}
asio::awaitable<http::Response> pip_progress(http::Request& req, http::RouteContext& ctx);
// GET "/api/window/pip/state" {action, duration, open, paused, time}
asio::awaitable<http::Response> pip_state(http::Request& req, http::RouteContext& ctx);
// POST "/api/window/pip/close": the window closed when there is a shell; the body is ignored.
asio::awaitable<http::Response> pip_close(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);

}  // namespace korvel_server::routes::window
