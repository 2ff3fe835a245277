// The asynchronous runtime: one io_context per worker thread (a connection stays on the context
// that took it, so nothing it touches is shared between threads) and a pool for blocking work
// (files, SQLite, remux). SIGPIPE is ignored once a runtime exists: a peer that goes away makes
// a write fail, never the process die.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace korvel_server::http {

class Runtime {
 public:
  // `threads` worker contexts, each run by its own thread, started at once; 0 means one per
  // hardware thread. Besides, one context with a thread of its own receives a relayed stream
  // while a worker sends it (see serve_transfers); it takes no connections. `blocking_threads`
  // for the blocking pool; 0 means as many as workers.
  explicit Runtime(std::size_t threads = 0, std::size_t blocking_threads = 0);
  // Stops and joins everything; coroutines still pending are destroyed.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::size_t size() const noexcept;
  boost::asio::io_context& context(std::size_t index) noexcept;
  // The contexts in turn; safe from any thread.
  boost::asio::io_context& next_context() noexcept;
  boost::asio::thread_pool& blocking() noexcept;

  // Makes every context return from its run and the threads end; idempotent.
  void stop() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `work` on the pool and resumes the caller on its own executor once it is done. The caller
// always waits for the job, even when cancelled, since the job may use the caller's locals.
boost::asio::awaitable<void> offload(boost::asio::thread_pool& pool, std::function<void()> work);

}  // namespace korvel_server::http
