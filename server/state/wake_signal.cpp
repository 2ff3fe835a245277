#include "server/state/wake_signal.hpp"

#include <memory>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel_server {

namespace asio = boost::asio;

// notify() moves the waiter's timer expiry to the past, which completes a pending wait and makes
// a wait not yet started complete at once. The timer is shared with that posted change, which
// may run after the waiter is gone.
struct WakeSignal::Waiter {
  std::shared_ptr<asio::steady_timer> timer;
  bool woken = false;
};

void WakeSignal::notify() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    permit_ = true;
    return;
  }
  Waiter* w = waiters_.front();
  waiters_.pop_front();
  w->woken = true;
  // Touched on its own executor only: the timer is not safe for concurrent use.
  asio::post(w->timer->get_executor(), [timer = w->timer] { timer->expires_at(asio::steady_timer::time_point::min()); });
}

asio::awaitable<void> WakeSignal::wait() {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  Waiter waiter{timer};
  {
    std::lock_guard lock(mutex_);
    if (permit_) {
      permit_ = false;
      co_return;
    }
    waiters_.push_back(&waiter);
  }
  // Leaves the list however the coroutine ends, its frame destroyed unresumed included.
  struct Leave {
    WakeSignal* signal;
    Waiter* waiter;
    ~Leave() {
      std::lock_guard lock(signal->mutex_);
      signal->waiters_.remove(waiter);
    }
  } leave{this, &waiter};
  for (;;) {
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    {
      std::lock_guard lock(mutex_);
      if (waiter.woken) co_return;
    }
    if (ec == asio::error::operation_aborted) {
      // A cancellation of the awaiting coroutine, not a notification.
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
  }
}

}  // namespace korvel_server
