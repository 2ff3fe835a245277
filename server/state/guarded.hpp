// A value behind a lock that refuses further use once a holder failed while holding it: the
// value may then be half changed, so every later access fails with the lock's fixed text
// ("videos lock poisoned") instead of handing it out.
//
//   Guarded<std::vector<HistoryItem>> history{"history lock poisoned"};
//   auto copy = history.read([](const auto& list) { return list; });   // Result<std::vector<...>>
//   auto done = history.write([&](auto& list) { list.push_back(item); }); // Status
//
// A read-write lock (std::shared_mutex) lets readers share the lock; write() takes it alone.
// The functions run under the lock: keep them short and never wait in them.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"

namespace korvel_server {

template <class T, class Mutex = std::mutex>
class Guarded {
 public:
  // `poisoned_text` names the lock; it must outlive the object (a literal).
  explicit Guarded(std::string_view poisoned_text, T value = T{})
      : text_(poisoned_text), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // f(const T&) under the lock (shared when the mutex allows it).
  template <class F>
  auto read(F&& f) const -> korvel_core::Result<std::invoke_result_t<F, const T&>> {
    if constexpr (requires(Mutex& m) { m.lock_shared(); }) {
      std::shared_lock lock(mutex_);
      return run(std::forward<F>(f), std::as_const(value_));
    } else {
      std::lock_guard lock(mutex_);
      return run(std::forward<F>(f), std::as_const(value_));
    }
  }

  // f(T&) under the lock, alone.
  template <class F>
  auto write(F&& f) -> korvel_core::Result<std::invoke_result_t<F, T&>> {
    std::lock_guard lock(mutex_);
    return run(std::forward<F>(f), value_);
  }

  // A copy of the value.
  korvel_core::Result<T> get() const {
    return read([](const T& v) { return v; });
  }

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  std::string_view poisoned_text() const noexcept { return text_; }

 private:
  template <class F, class V>
  auto run(F&& f, V& value) const -> korvel_core::Result<std::invoke_result_t<F, V&>> {
    using R = std::invoke_result_t<F, V&>;
    if (poisoned()) return korvel_core::fail(std::string(text_));
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(value);
        return {};
      } else {
        return std::forward<F>(f)(value);
      }
    } catch (...) {
      // Whatever the failure was, the value can no longer be trusted.
      poisoned_.store(true, std::memory_order_release);
      return korvel_core::fail(std::string(text_));
    }
  }

  std::string_view text_;
  mutable Mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  T value_;
};

template <class T>
using SharedGuarded = Guarded<T, std::shared_mutex>;

}  // namespace korvel_server
