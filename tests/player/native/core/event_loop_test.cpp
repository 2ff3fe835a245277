// The event loop's queue: commands from other threads in the order each posted them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "player/native/core/event_loop.hpp"

namespace korvel_player::native::core {
namespace {

namespace c = ipc::cmd;

TEST(EventLoop, CommandsFromManyThreadsKeepEachThreadsOrder) {
  EventLoop loop;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([proxy = loop.proxy(), t] {
      for (int i = 0; i < 100; ++i) proxy.post(c::Seek{t * 1000.0 + i});
    });
  for (auto& t : threads) t.join();
  std::vector<double> last(4, -1);
  int count = 0;
  while (auto command = loop.take_command()) {
    double v = std::get<c::Seek>(*command).delta;
    int thread = static_cast<int>(v / 1000);
    EXPECT_GT(v, last[thread]);
    last[thread] = v;
    ++count;
  }
  EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace korvel_player::native::core
