// The download routes: queue episodes for download, and list every download of the run.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace korvel_server::routes::downloads {

// POST "/api/downloads/start", body StartDownload: one queued record per episode, then the
// worker is woken; answers {"ids":[...],"ok":true}. 500 "queue failed" with the detail "no
// episodes to download" for an empty list, or the lock's text when the queue is unusable. It only
// queues, so it answers at once; the page never sends it twice.
boost::asio::awaitable<http::Response> start(http::Request& req, http::RouteContext& ctx);

// GET "/api/downloads": {"jobs":[record...]}, by creation time, then id.
boost::asio::awaitable<http::Response> list(http::Request& req, http::RouteContext& ctx);

}  // namespace korvel_server::routes::downloads
