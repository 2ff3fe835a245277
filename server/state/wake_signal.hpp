// A wake-up signal for one background task: notify() wakes a waiting task, or, when none waits,
// leaves one permit so that the next wait() returns at once. Permits do not pile up: several
// notifications while nobody waits wake one wait.
#pragma once

#include <list>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace korvel_server {

class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Wakes the longest-waiting task, or stores the permit. Safe from any thread.
  void notify();
  // Returns once notified, or once the awaiting coroutine is cancelled (then without taking a
  // notification). The coroutine may also be destroyed while it waits.
  boost::asio::awaitable<void> wait();

  struct Waiter;

 private:
  std::mutex mutex_;
  bool permit_ = false;
  std::list<Waiter*> waiters_;
};

}  // namespace korvel_server
