#include "server/start/lib.hpp"

#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.hpp"
#include "parser/cache/cache.hpp"
#include "platform/files.hpp"
#include "platform/limits.hpp"
#include "server/downloads/download_worker.hpp"
#include "server/http/runtime.hpp"
#include "server/http/server.hpp"
#include "server/library/notify.hpp"
#include "server/routes/table.hpp"
#include "server/state/state.hpp"

namespace korvel_server {
namespace {

namespace asio = boost::asio;

auto logger() { return korvel_core::log::logger("korvel_server"); }

}  // namespace

asio::awaitable<void> meta_cache_snapshot_task(std::shared_ptr<state::AppState> state, std::chrono::milliseconds period,
                                               http::Runtime& runtime) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Tick k is due k periods after the first; a late tick is due at once, so missed ones burst.
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(due);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    due += period;
    korvel_core::Result<korvel_parser::cache::SaveOutcome> outcome = korvel_parser::cache::SaveOutcome::nothing_to_do;
    // The write and the rename are file work: the blocking pool's, not a connection thread's.
    std::function<void()> work = [&] { outcome = state->cache->save_snapshot(); };
    co_await http::offload(runtime.blocking(), work);
    if (!outcome) logger()->warn("meta cache save failed: {}", outcome.error().message());
    else if (*outcome == korvel_parser::cache::SaveOutcome::saved) logger()->debug("meta cache snapshot saved");
  }
}

asio::awaitable<void> download_worker(std::shared_ptr<state::AppState> state, asio::thread_pool& blocking) {
  return download::run_worker(std::move(state), blocking);
}

korvel_core::Result<ServerHandle> start_server(http::Runtime& runtime, std::shared_ptr<state::AppState> state,
                                               ServerOptions options) {
  // The connection limits are set from the descriptor limit: the most the system allows us.
  if (auto raised = korvel_platform::raise_descriptor_limit(); !raised)
    logger()->warn("{}", raised.error().full());
  // What a whole-file write of an earlier run left when the process died before its rename.
  if (auto file = state->config_file()) {
    if (auto removed = korvel_platform::remove_stale_temporaries(file->parent_path()))
      logger()->info("removed {} temporary files left by an earlier run", removed);
  }
  auto listener = http::Listener::bind(runtime, options.address);
  if (!listener) return std::unexpected(std::move(listener).error());
  ServerHandle handle{listener->local_address(), state};

  http::Service service = routes::build_router(state, runtime.blocking());
  http::spawn_serve(std::move(*listener), std::move(service), {}, [](korvel_core::Status served) {
    if (!served) logger()->error("HTTP server stopped error={}", served.error().full());
  });
  asio::co_spawn(runtime.next_context(), download_worker(state, runtime.blocking()), asio::detached);
  asio::co_spawn(runtime.next_context(), meta_cache_snapshot_task(state, options.snapshot_period, runtime),
                 asio::detached);
  asio::co_spawn(runtime.next_context(), notify::episode_notifier(state, runtime.blocking()), asio::detached);
  return handle;
}

}  // namespace korvel_server
