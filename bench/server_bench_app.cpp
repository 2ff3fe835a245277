// The local server's stack (cross-origin layer, body limit, request log, access rules, router)
// with only its health route, for the whole-process benchmark in server_bench.sh. Prints the
// bound port on its first line, then serves until killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "parser/debug.hpp"
#include "server/errors.hpp"
#include "server/http/layers.hpp"
#include "server/http/request_log.hpp"
#include "server/http/router.hpp"
#include "server/http/server.hpp"

namespace http = korvel_server::http;

int main(int argc, char** argv) {
  std::size_t threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
  std::string address = argc > 2 ? argv[2] : "127.0.0.1:0";

  http::Runtime runtime(threads);
  auto listener = http::Listener::bind(runtime, address);
  if (!listener) {
    fmt::print(stderr, "Error: {}\n", listener.error().full());
    return 1;
  }
  auto port = listener->port();

  http::Router router;
  router.get("/api/health", [](http::Request&, http::RouteContext&) -> boost::asio::awaitable<http::Response> {
    co_return http::Response::json(200, R"({"status":"ok"})");
  });
  router.fallback(korvel_server::errors::api_aware_fallback(
      [](http::Request&, http::RouteContext&) -> boost::asio::awaitable<http::Response> {
        co_return http::Response::text(404, "not found");
      }));
  korvel_parser::debug::DebugLog log;
  auto service = http::wrap(
      http::cors_layer(http::CorsOptions{{fmt::format("http://127.0.0.1:{}", port)}}),
      http::wrap(http::body_limit_layer(),
                 http::wrap(http::request_log_layer(log, [] { return false; }),
                            http::wrap(http::access_layer(http::AccessOptions{port, {"/api/stream/"}}), router.service()))));
  http::spawn_serve(std::move(*listener), std::move(service));

  fmt::print("{}\n", port);
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
