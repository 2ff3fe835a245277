// The player's loop: the wake-up schedule a window layer is asked to wait for, and the end on quit.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "player/native/app/player.hpp"

namespace korvel_player::native::app {
namespace {

using namespace std::chrono_literals;
namespace c = ipc::cmd;

// The clock moves by hand, 5 ms a pump, so each wait is exact. A command posted inside pump runs
// after that pump returns: the pause from the first shows in the second wait, and the quit from
// the third prevents a fourth.
TEST(EventLoop, AWindowLayerWaitsOnTheScheduleAndCommandsRunAfterItsWait) {
  core::EventLoop loop;
  PlayerOptions options;
  options.url = "x";
  core::Clock::time_point now = core::Clock::time_point() + 100s;
  PlayerApp app = make_player_app(options, core::make_shared_state(1.0f), now);
  app.now = [&] { return now; };
  app.has_window = true;
  int resumed = 0;
  std::vector<core::Clock::duration> waits;
  app.window.resumed = [&](PlayerApp&, core::EventLoop&) { ++resumed; };
  app.window.pump = [&](PlayerApp&, core::EventLoop& l, core::Clock::time_point deadline) {
    waits.push_back(deadline - now);
    if (waits.size() == 1) l.proxy().post(c::Pause{true});
    if (waits.size() == 3) l.proxy().post(c::Quit{});
    now += 5ms;
  };
  run_event_loop(app, loop);
  EXPECT_EQ(resumed, 1);
  // Before the first frame a short poll; paused, the longest wait.
  EXPECT_EQ(waits, (std::vector<core::Clock::duration>{kPollWait, kLongestWait, kLongestWait}));
  EXPECT_TRUE(app.shared->stopping);
  EXPECT_FALSE(app.shared->status.copy().running) << "with a window, only the redraw refreshes";
}

TEST(EventLoop, WithoutAWindowTheLoopRefreshesTheStatus) {
  core::EventLoop loop;
  PlayerOptions options;
  options.url = "x";
  options.title = "T";
  // Changed before the second thread starts and undone after it is joined, because changing the
  // environment while another thread reads it is a data race.
  setenv("TMPDIR", ::testing::TempDir().c_str(), 1);
  PlayerApp app = make_player_app(options, core::make_shared_state(1.0f), core::Clock::now() - 1s);
  // Quits once the status says running. Nothing but the loop's own refresh can set that here, so
  // without a refresh the test would hang rather than fail. The proxy and the shared state are
  // captured by copy.
  std::thread quitter([proxy = loop.proxy(), shared = app.shared] {
    while (!shared->status.copy().running) std::this_thread::sleep_for(1ms);
    proxy.post(c::Quit{});
  });
  run_event_loop(app, loop);
  quitter.join();
  EXPECT_EQ(app.shared->status.copy().title, "T");
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace korvel_player::native::app
