/*
 * Drives coroutines to their end from ordinary code, giving each call its own io_context that runs
 * until no work is left.
 */
#include "server/http/blocking.hpp"

#include <boost/asio.hpp>

namespace korvel_server::http {

namespace asio = boost::asio;

Response call_blocking(const Service& service, Request& request) {
  asio::io_context io(1);
  auto answer = asio::co_spawn(io, service(request), asio::use_future);
  io.run();
  // Rethrows here whatever exception the service ended with.
  return answer.get();
}

korvel_core::Result<std::string> collect_body(Response& response) {
  // Points into the response, which must stay alive until the body is collected.
  BodyStream* stream = response.body.stream();
  if (!stream) return std::string(response.body.bytes());
  auto pull = [stream]() -> asio::awaitable<korvel_core::Result<std::string>> {
    std::string out;
    for (;;) {
      auto piece = co_await stream->next();
      // An error discards the pieces gathered so far.
      if (!piece) co_return std::unexpected(std::move(piece).error());
      if (!*piece) co_return out;
      out.append(**piece);
    }
  };
  asio::io_context io(1);
  auto body = asio::co_spawn(io, pull, asio::use_future);
  io.run();
  return body.get();
}

}  // namespace korvel_server::http
