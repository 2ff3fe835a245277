// What the route families share: the answer for a state part whose lock is unusable, and the
// adapter for handlers that hand blocking work (files, the shell's callbacks) to the pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "server/http/response.hpp"
#include "server/http/router.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::routes {

// 500 with the failure's own text, plain: "videos lock poisoned".
http::Response state_failure(const korvel_core::Error& error);

// A handler that also takes the blocking pool, bound to it for the route table.
using BlockingHandler = boost::asio::awaitable<http::Response> (*)(http::Request&, http::RouteContext&,
                                                                   boost::asio::thread_pool&);
http::Handler with_blocking(BlockingHandler handler, boost::asio::thread_pool& pool);

}  // namespace korvel_server::routes
