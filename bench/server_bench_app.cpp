// The local server's whole stack (cross-origin layer, body limit, request log, access rules, the
// real route table over a real shared state) for the whole-process benchmark in server_bench.sh.
// Listens on a free loopback port, prints it on its first line, then serves until killed. The
// access rules want the server's own Host: requests carry "Host: 127.0.0.1:10300".
// Usage: server_bench_app [threads] [address] [limits|no-limits]; "no-limits" serves without the
// connection accounting (connection_limits_bench.sh compares the two).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "server/http/runtime.hpp"
#include "server/http/server.hpp"
#include "server/routes/table.hpp"
#include "server/state/state.hpp"

namespace http = korvel_server::http;

int main(int argc, char** argv) {
  std::size_t threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
  std::string address = argc > 2 ? argv[2] : "127.0.0.1:0";
  http::ServeOptions options;
  options.limit_connections = !(argc > 3 && std::string_view(argv[3]) == "no-limits");

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto state = korvel_server::state::AppState::create({});
  if (!state) {
    fmt::print(stderr, "Error: {}\n", state.error().full());
    return 1;
  }
  http::Runtime runtime(threads);
  auto listener = http::Listener::bind(runtime, address);
  if (!listener) {
    fmt::print(stderr, "Error: {}\n", listener.error().full());
    return 1;
  }
  auto port = listener->port();
  http::spawn_serve(std::move(*listener), korvel_server::routes::build_router(*state, runtime.blocking()), options);

  fmt::print("{}\n", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  std::_Exit(0);
}
