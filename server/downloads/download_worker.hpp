// The download worker: starts queued downloads in arrival order, at most two at a time.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "server/downloads/download_job.hpp"

namespace korvel_server::download {

// Waits for the queue's wake-up signal; then, while fewer than two downloads run and one waits,
// takes the oldest, counts it as running and starts its job as a task of its own on the worker's
// executor. A job that ends counts itself out and wakes the worker. Never ends.
boost::asio::awaitable<void> run_worker(std::shared_ptr<state::AppState> state, boost::asio::thread_pool& blocking,
                                        JobOptions options = {});

}  // namespace korvel_server::download
