/*
 * Suspends a coroutine until it owns the lock: the inner std::mutex guards the flag and the waiter
 * queue only for a moment, while ownership itself is the flag, which stays true as it passes from
 * holder to waiter.
 */
#include "server/state/async_mutex.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel_server {

namespace asio = boost::asio;

asio::awaitable<void> AsyncMutex::lock() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        std::unique_lock guard(mutex_);
        if (!locked_) {
          locked_ = true;
          guard.unlock();
          // Resumed through the executor, never from inside the initiation.
          asio::post(executor, std::move(handler));
          return;
        }
        // Queued under the same guard that saw the lock taken, so an unlock cannot slip in between
        // the test and the push and leave this waiter asleep.
        waiters_.emplace_back([executor, handler = std::move(handler)]() mutable {
          asio::post(executor, std::move(handler));
        });
      },
      asio::use_awaitable);
}

bool AsyncMutex::try_lock() {
  std::lock_guard guard(mutex_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void AsyncMutex::unlock() {
  std::move_only_function<void()> next;
  {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The lock stays taken: it passes to the waiter.
  next();
}

}  // namespace korvel_server
