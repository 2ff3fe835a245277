// What the server serves: a service turns a request into an answer; a middleware is a function
// that sees the request and the rest of the chain and gives the answer back, changed or not.
//
//   Service stack = wrap(cors_layer(opts),          // outermost: sees the request first
//                   wrap(body_limit_layer(8 << 20),
//                   wrap(request_log_layer(...),
//                   wrap(access_layer(access),
//                        router.service()))));
//
// Every service and middleware is a coroutine that never throws; a failure is an answer with
// its status. A middleware may answer by itself without calling `next` (the body limit's 413),
// or call it and act on the answer (headers, records). Services are immutable once built and
// shared by every connection; the request and everything the chain holds for it live until the
// answer is handed back.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace korvel_server::http {

using Service = std::function<boost::asio::awaitable<Response>(Request&)>;
using Middleware = std::function<boost::asio::awaitable<Response>(Request&, const Service& next)>;

// The service that runs `middleware` with `inner` as its next step.
Service wrap(Middleware middleware, Service inner);

}  // namespace korvel_server::http
