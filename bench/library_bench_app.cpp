// The local server over a library file, for library_list_bench.sh.
//   library_bench_app fill FOLDER COUNT    writes FOLDER/library.db with COUNT entries, then ends
//   library_bench_app serve FOLDER THREADS the whole route table over the state of FOLDER (its
//                                          library.db beside config.toml) on a free loopback
//                                          port, printed on the first line; serves until killed
// The access rules want the server's own Host: requests carry "Host: 127.0.0.1:10300".
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bench/library_entries.hpp"
#include "server/http/runtime.hpp"
#include "server/http/server.hpp"
#include "server/library/library.hpp"
#include "server/routes/table.hpp"
#include "server/state/state.hpp"

namespace http = korvel_server::http;
namespace library = korvel_server::library;

namespace {

int fill(const std::filesystem::path& folder, std::size_t count) {
  auto db = library::open(folder / "library.db");
  if (!db) {
    fmt::print(stderr, "Error: {}\n", db.error().full());
    return 1;
  }
  auto imported = library::import_entries(*db, korvel_bench::make_entries(count), true);
  if (!imported || imported->added != count) {
    fmt::print(stderr, "Error: the import of {} entries failed\n", count);
    return 1;
  }
  return 0;
}

int serve(const std::filesystem::path& folder, std::size_t threads) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto state = korvel_server::state::open_server_state({}, folder / "config.toml");
  if (!state) {
    fmt::print(stderr, "Error: {}\n", state.error().full());
    return 1;
  }
  http::Runtime runtime(threads);
  auto listener = http::Listener::bind(runtime, "127.0.0.1:0");
  if (!listener) {
    fmt::print(stderr, "Error: {}\n", listener.error().full());
    return 1;
  }
  auto port = listener->port();
  http::spawn_serve(std::move(*listener), korvel_server::routes::build_router(*state, runtime.blocking()), {});
  fmt::print("{}\n", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == "fill") return fill(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (argc == 4 && mode == "serve") return serve(argv[2], std::strtoul(argv[3], nullptr, 10));
  fmt::print(stderr, "Usage: library_bench_app fill FOLDER COUNT | serve FOLDER THREADS\n");
  return 2;
}
