/*
 * Runs downloads from the shared queue as separate coroutines. The worker first sweeps old working
 * folders, then sleeps on the wake-up signal and starts jobs until no slot or no id is left. When
 * a job ends, job_ended frees its slot and signals again, which brings the worker back for the
 * next id.
 */
#include "server/downloads/download_worker.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/log.hpp"
#include "server/downloads/download.hpp"
#include "server/downloads/download_place.hpp"
#include "server/downloads/download_records.hpp"
#include "server/http/runtime.hpp"
#include "server/state/state.hpp"

namespace korvel_server::download {
namespace {

namespace asio = boost::asio;

auto logger() { return korvel_core::log::logger("korvel_server::download"); }

// A job that ended by an exception is failed here, so that its record does not stay running.
void job_ended(const std::shared_ptr<state::AppState>& state, std::uint64_t id, std::exception_ptr thrown) {
  // Failing the record and freeing the slot happen under one lock, so no reader sees one without
  // the other.
  auto counted = state->downloads.write([&](DownloadQueue& queue) {
    if (thrown) {
      update(queue, id, [](api::DownloadRecord& r) {
        // A job that recorded its outcome before throwing keeps that outcome.
        if (r.state == api::DownloadState::done || r.state == api::DownloadState::failed) return;
        r.state = api::DownloadState::failed;
        r.error = "download task failed";
      });
    }
    finish(queue);
  });
  if (thrown) logger()->error("download #{}: the task ended by an exception", id);
  if (!counted) logger()->error("download #{}: {}", id, counted.error().message());
  // Must follow the write above: woken earlier, the worker could still find the slot taken and go
  // back to sleep.
  state->download_wake.notify();
}

}  // namespace

asio::awaitable<void> run_worker(std::shared_ptr<state::AppState> state, asio::thread_pool& blocking,
                                 JobOptions options) {
  auto executor = co_await asio::this_coro::executor;
  // No job runs yet: every working folder there is one whose process died before cleaning up.
  std::size_t removed = 0;
  // Awaited before the first take, because the sweep would also delete the folder of a job already
  // started.
  co_await http::offload(blocking, [&removed] { removed = remove_stale_work_folders(work_root()); });
  if (removed) logger()->info("removed {} working folders left by an earlier run", removed);
  for (;;) {
    co_await state->download_wake.wait();
    for (;;) {
      auto next = state->downloads.write([](DownloadQueue& queue) { return take_next(queue); });
      // The outer value tells whether the queue could be reached, the inner one whether there was
      // an id to start. Either way out leads back to waiting.
      if (!next) {
        logger()->error("download worker: {}", next.error().message());
        break;
      }
      if (!*next) break;
      std::uint64_t id = **next;
      // The handler holds its own copies of state and id, as it runs long after this iteration.
      asio::co_spawn(executor, download_job(state, id, blocking, options),
                     [state, id](std::exception_ptr thrown) { job_ended(state, id, thrown); });
    }
  }
}

}  // namespace korvel_server::download
