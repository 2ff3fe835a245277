// Starting the local server: the listener on "0.0.0.0:10300", the route table over the shared
// state, and the four background tasks (the server, the download worker, the metadata-cache
// snapshot, the new-episode notifier), each detached on the runtime for the life of the process.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server {

namespace http {
class Runtime;
}
namespace state {
class AppState;
}

struct ServerOptions {
  std::string address = "0.0.0.0:10300";
  // How often the metadata cache is written when it changed; the first attempt is at once.
  std::chrono::milliseconds snapshot_period{std::chrono::seconds(30)};
};

struct ServerHandle {
  std::string local_address;  // as the system reports it ("0.0.0.0:10300")
  std::shared_ptr<state::AppState> state;
};

// Binds the listener, builds the route table and spawns the four tasks; returns once they are
// started. Errors: "invalid server address" (cause: why), "bind {address}" (cause: the system's
// error), "local_addr: {error}".
korvel_core::Result<ServerHandle> start_server(http::Runtime& runtime, std::shared_ptr<state::AppState> state,
                                               ServerOptions options = {});

// Asks the metadata cache to write its snapshot on every tick: the first at once, then one per
// period on a fixed schedule (ticks missed while held up fire back to back). Logs "meta cache
// snapshot saved" (debug) or "meta cache save failed: {error}" (warning). Never ends.
boost::asio::awaitable<void> meta_cache_snapshot_task(std::shared_ptr<state::AppState> state,
                                                      std::chrono::milliseconds period, http::Runtime& runtime);

// Starts queued downloads, at most two at a time, each as a task of its own; their remux runs on
// `blocking`. Never ends.
boost::asio::awaitable<void> download_worker(std::shared_ptr<state::AppState> state,
                                             boost::asio::thread_pool& blocking);

}  // namespace korvel_server
