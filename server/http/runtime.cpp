#include "server/http/runtime.hpp"

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <boost/asio.hpp>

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
  std::vector<std::unique_ptr<WorkerContext>> contexts;
  std::vector<Guard> guards;
  std::vector<std::thread> threads;
  std::optional<asio::thread_pool> pool;
  std::atomic<std::size_t> turn{0};
  std::atomic<bool> stopped{false};
};

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads) : impl_(std::make_unique<Impl>()) {
  std::signal(SIGPIPE, SIG_IGN);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (blocking_threads == 0) blocking_threads = threads;
  impl_->pool.emplace(blocking_threads);
  for (std::size_t i = 0; i < threads; ++i) {
    impl_->contexts.push_back(std::make_unique<WorkerContext>());
    impl_->guards.emplace_back(impl_->contexts.back()->get_executor());
  }
  for (std::size_t i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([ctx = impl_->contexts[i].get(), i] {
      std::string name = "korvel-io-" + std::to_string(i);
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

std::size_t Runtime::size() const noexcept { return impl_->contexts.size(); }

asio::io_context& Runtime::context(std::size_t index) noexcept { return *impl_->contexts[index % impl_->contexts.size()]; }

asio::io_context& Runtime::next_context() noexcept {
  auto i = impl_->turn.fetch_add(1, std::memory_order_relaxed);
  return *impl_->contexts[i % impl_->contexts.size()];
}

asio::thread_pool& Runtime::blocking() noexcept { return *impl_->pool; }

void Runtime::stop() noexcept {
  if (impl_->stopped.exchange(true)) return;
  for (auto& g : impl_->guards) g.reset();
  for (auto& c : impl_->contexts) c->stop();
}

asio::awaitable<void> offload(asio::thread_pool& pool, std::function<void()> work) {
  auto run = [&work]() -> asio::awaitable<void> {
    work();
    co_return;
  };
  auto op = asio::co_spawn(pool.get_executor(), run, asio::use_awaitable);
  co_await std::move(op);
}

}  // namespace korvel_server::http
