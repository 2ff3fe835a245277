// The download worker's wake-up signal: a permit when nobody waits, one wake per waiter, and a
// waiter that goes away while it waits.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "server/state/wake_signal.hpp"

namespace korvel_server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// These tests drive one WakeSignal through coroutines that wait on it and then bump a counter or
// set a flag, so the counter shows how many waits have finished. Most run the io_context on the
// test thread in short slices, and one runs it on a second thread while the test thread notifies.
// Each slice has to be long enough for the coroutines to reach their wait or resume from it before
// the result is checked.
asio::awaitable<void> wait_and_count(WakeSignal& signal, int& woken) {
  co_await signal.wait();
  ++woken;
}

TEST(StateWakeSignal, ANotificationBeforeTheWaitIsKeptOnce) {
  WakeSignal signal;
  signal.notify();
  signal.notify();  // permits do not pile up
  asio::io_context io;
  int woken = 0;
  asio::co_spawn(io, wait_and_count(signal, woken), asio::detached);
  asio::co_spawn(io, wait_and_count(signal, woken), asio::detached);
  io.run_for(100ms);
  EXPECT_EQ(woken, 1);
  signal.notify();
  // run_for leaves the context stopped if it ran out of work, and a stopped context runs nothing
  // until restart.
  io.restart();
  io.run_for(100ms);
  EXPECT_EQ(woken, 2);
}

TEST(StateWakeSignal, EachNotificationWakesOneWaiterFromAnotherThread) {
  WakeSignal signal;
  asio::io_context io;
  // Keeps run() from returning before the first coroutine is spawned.
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::atomic<int> woken{0};
  for (int i = 0; i < 3; ++i)
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await signal.wait();
          ++woken;
        },
        asio::detached);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(woken, 0);
  signal.notify();
  for (int i = 0; i < 100 && woken < 1; ++i) std::this_thread::sleep_for(5ms);
  // The poll ends at the first wake, so this pause gives a wrong second one time to show.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(woken, 1);
  // Two waiters remain, so back-to-back notifications must wake both: 1 + 2 = 3.
  signal.notify();
  signal.notify();
  for (int i = 0; i < 100 && woken < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(woken, 3);
  guard.reset();
  // The thread must be joined before the locals it uses go away.
  io.stop();
  runner.join();
}

TEST(StateWakeSignal, AWaiterThatGoesAwayTakesNoNotification) {
  WakeSignal signal;
  {
    // Declared after the signal, so its destruction drops the suspended coroutine while the signal
    // still exists.
    asio::io_context io;
    int woken = 0;
    asio::co_spawn(io, wait_and_count(signal, woken), asio::detached);
    io.run_for(20ms);
  }  // destroyed while waiting
  // The notification is kept for the next waiter instead.
  signal.notify();
  asio::io_context io;
  int woken = 0;
  asio::co_spawn(io, wait_and_count(signal, woken), asio::detached);
  io.run_for(100ms);
  EXPECT_EQ(woken, 1);
}

TEST(StateWakeSignal, ACancelledWaitEnds) {
  WakeSignal signal;
  asio::io_context io;
  asio::cancellation_signal cancel;
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await signal.wait();
        // Reached only if the cancelled wait returns normally instead of throwing.
        ended = true;
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  io.run_for(20ms);
  EXPECT_FALSE(ended);
  // A coroutine from co_spawn reacts only to terminal cancellation by default.
  cancel.emit(asio::cancellation_type::terminal);
  io.restart();
  io.run_for(100ms);
  EXPECT_TRUE(ended);
  // The cancelled waiter took nothing away.
  signal.notify();
  int woken = 0;
  asio::co_spawn(io, wait_and_count(signal, woken), asio::detached);
  io.restart();
  io.run_for(100ms);
  EXPECT_EQ(woken, 1);
}

}  // namespace
}  // namespace korvel_server
