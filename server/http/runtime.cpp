#include "server/http/runtime.hpp"

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <boost/asio.hpp>

#include "parser/net/http_client.hpp"
#include "server/http/memory.hpp"

namespace korvel_server::http {

namespace asio = boost::asio;

namespace {

// A context whose services can be shut down ahead of its destruction.
class WorkerContext final : public asio::io_context {
 public:
  WorkerContext() : asio::io_context(1) {}
  using asio::io_context::shutdown;
};

}  // namespace

struct Runtime::Impl {
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::unique_ptr<WorkerContext>> contexts;  // the workers, then the relay's
  std::vector<Guard> guards;
  std::vector<std::thread> threads;
  std::optional<asio::thread_pool> pool;
  std::atomic<std::size_t> turn{0};
  std::atomic<bool> stopped{false};
};

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads) : impl_(std::make_unique<Impl>()) {
  std::signal(SIGPIPE, SIG_IGN);
  map_large_blocks_apart();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (blocking_threads == 0) blocking_threads = threads;
  impl_->pool.emplace(blocking_threads);
  std::vector<asio::io_context*> serving;
  for (std::size_t i = 0; i < threads; ++i) {
    impl_->contexts.push_back(std::make_unique<WorkerContext>());
    serving.push_back(impl_->contexts.back().get());
  }
  // Outside requests of the handlers on a context start and complete on its own thread; a
  // relayed stream may be received on the relay's context while its connection sends it. The
  // threads are all joined before any context shuts down.
  impl_->contexts.push_back(std::make_unique<WorkerContext>());
  korvel_parser::http_client::serve_transfers(serving, *impl_->contexts.back());
  for (auto& context : impl_->contexts) impl_->guards.emplace_back(context->get_executor());
  for (std::size_t i = 0; i <= threads; ++i) {
    impl_->threads.emplace_back([ctx = impl_->contexts[i].get(), i, threads] {
      std::string name = i < threads ? "korvel-io-" + std::to_string(i) : std::string("korvel-relay");
      pthread_setname_np(pthread_self(), name.c_str());
      ctx->run();
    });
  }
}

Runtime::~Runtime() {
  stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  // Pending work may own objects of another context (the listener's pending accept owns a socket
  // of the context it hands the connection to; a pool job owns a coroutine of a worker): every
  // context drops its pending work while all services still exist, and only then do they go.
  impl_->pool->stop();
  impl_->pool->join();
  impl_->pool.reset();
  impl_->guards.clear();
  for (auto& c : impl_->contexts) c->shutdown();
  impl_->contexts.clear();
}

std::size_t Runtime::size() const noexcept { return impl_->contexts.size() - 1; }

asio::io_context& Runtime::context(std::size_t index) noexcept { return *impl_->contexts[index % size()]; }

asio::io_context& Runtime::next_context() noexcept {
  auto i = impl_->turn.fetch_add(1, std::memory_order_relaxed);
  return *impl_->contexts[i % size()];
}

asio::thread_pool& Runtime::blocking() noexcept { return *impl_->pool; }

void Runtime::stop() noexcept {
  if (impl_->stopped.exchange(true)) return;
  for (auto& g : impl_->guards) g.reset();
  for (auto& c : impl_->contexts) c->stop();
}

asio::awaitable<void> offload(asio::thread_pool& pool, std::function<void()> work) {
  // The job never sees the caller's cancellation slot: a connection whose peer goes emits on its
  // signal from its own thread, and a pool thread touching that slot at the same time (or after
  // the signal is gone) races it. Callers lend the job their locals by reference, so the caller
  // waits for the job to end in every case; a cancelled caller notices at its next wait.
  std::exception_ptr failure;
  auto initiate = [&pool, &work, &failure](auto handler) {
    auto resume_on = asio::get_associated_executor(handler);
    asio::post(pool, [&work, &failure, resume_on, handler = std::move(handler)]() mutable {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      asio::post(resume_on, std::move(handler));
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace korvel_server::http
