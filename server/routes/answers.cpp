/*
 * Builds the plain-text 500 answer for a failed state read, and adapts handlers that need the
 * blocking pool to the router's two-argument form.
 */
#include "server/routes/answers.hpp"

#include <boost/asio/thread_pool.hpp>

namespace korvel_server::routes {

http::Response state_failure(const korvel_core::Error& error) { return http::Response::text(500, error.message()); }

http::Handler with_blocking(BlockingHandler handler, boost::asio::thread_pool& pool) {
  // The pool is captured by reference, so it must outlive the handler.
  return [handler, &pool](http::Request& req, http::RouteContext& ctx) { return handler(req, ctx, pool); };
}

}  // namespace korvel_server::routes
