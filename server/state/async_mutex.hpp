// A lock that a coroutine waits for without holding a thread: the waiter is suspended and
// resumed on its own executor once the lock is handed to it, so a holder may keep it across its
// own waits (a request to the player, a process exit) while the I/O threads serve others.
// Waiters are served in the order they came.
//
//   AsyncGuarded<std::optional<Bridge>> current;
//   auto held = co_await current.lock();   // suspended until it is ours
//   if (*held) ...                           // released when `held` goes
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace korvel_server {

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Resumes once the caller holds the lock; unlock() must follow.
  boost::asio::awaitable<void> lock();
  // Takes the lock when it is free; never waits.
  bool try_lock();
  // Hands the lock to the oldest waiter, or frees it.
  void unlock();

 private:
  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

template <class T>
class AsyncGuarded {
 public:
  class Held {
   public:
    Held(AsyncGuarded* owner) : owner_(owner) {}
    Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_) owner_->mutex_.unlock();
    }
    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    AsyncGuarded* owner_;
  };

  AsyncGuarded() = default;
  AsyncGuarded(const AsyncGuarded&) = delete;
  AsyncGuarded& operator=(const AsyncGuarded&) = delete;

  boost::asio::awaitable<Held> lock() {
    co_await mutex_.lock();
    co_return Held(this);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace korvel_server
