/*
 * Checks the bounded in-memory event log: which events it keeps, how copies share them, how it
 * stamps them and how it behaves under concurrent use. Pushes append at the back and drop from the
 * front once 256 events are held, and a snapshot is a separate list that can be examined while
 * writers go on.
 */
#include "parser/debug/debug.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvel_parser::debug {
namespace {

TEST(DebugLog, KeepsTheLast256InPushOrder) {
  DebugLog log;
  for (int i = 1; i <= 256; ++i) log.push("t", std::to_string(i));
  EXPECT_EQ(log.len(), 256u);
  EXPECT_EQ(log.snapshot().front().payload, "1");  // nothing dropped yet
  log.push("t", "257");
  auto events = log.snapshot();
  ASSERT_EQ(events.size(), 256u);
  EXPECT_EQ(events.front().payload, "2");
  EXPECT_EQ(events.back().payload, "257");

  DebugLog many;
  // 300 pushes into 256 places drop the first 44, so payloads 45 to 300 remain.
  for (int i = 1; i <= 300; ++i) many.push("t", std::to_string(i));
  auto kept = many.snapshot();
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_EQ(kept.front().payload, "45");
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].payload, std::to_string(45 + i));
}

TEST(DebugLog, ClearEmptiesEveryHandle) {
  DebugLog a;
  // Copying gives a second handle to the same events, not a second log.
  DebugLog b = a;
  EXPECT_TRUE(a.snapshot().empty());
  a.push("", "");  // empty texts are fine
  EXPECT_EQ(b.len(), 1u);
  b.clear();
  EXPECT_EQ(a.len(), 0u);
  EXPECT_TRUE(a.snapshot().empty());
  a.push("x.y", "z");
  ASSERT_EQ(b.snapshot().size(), 1u);
  EXPECT_EQ(b.snapshot()[0].event_type, "x.y");
}

TEST(DebugLog, TimestampDropsTheFraction) {
  using namespace std::chrono;
  // 999 milliseconds past the second would become 1700000001 if rounded, so this tells truncation
  // from rounding.
  system_clock::time_point now{seconds(1700000000) + milliseconds(999)};
  DebugLog log([&] { return now; });
  log.push("a", "1");
  now += milliseconds(0);
  log.push("b", "2");
  auto events = log.snapshot();
  EXPECT_EQ(events[0].timestamp, 1700000000);
  EXPECT_EQ(events[1].timestamp, 1700000000);
  EXPECT_EQ(events[0].event_type, "a");
  EXPECT_EQ(events[1].event_type, "b");
}

TEST(DebugLog, ManyWritersNeverExceedTheBoundOrTearAnEvent) {
  DebugLog log;
  constexpr int threads = 8, per_thread = 5000;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      auto snap = log.snapshot();
      ASSERT_LE(snap.size(), DebugLog::capacity);
      // Type and payload both carry the writer's number, as in "w3" with "3:17", so parts of two
      // events mixed together would not match.
      for (const auto& e : snap) ASSERT_EQ(e.event_type, "w" + e.payload.substr(0, e.payload.find(':')));
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) log.push("w" + std::to_string(t), std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& w : writers) w.join();
  // Set after the writers are joined, so the reader runs alongside all of them; without it the
  // reader's loop would not end.
  stop = true;
  reader.join();
  auto snap = log.snapshot();
  EXPECT_EQ(snap.size(), DebugLog::capacity);
  // Each writer's events keep their order.
  std::vector<int> last(threads, -1);
  for (const auto& e : snap) {
    int t = std::stoi(e.payload.substr(0, e.payload.find(':')));
    int i = std::stoi(e.payload.substr(e.payload.find(':') + 1));
    EXPECT_GT(i, last[t]);
    last[t] = i;
  }
}

}  // namespace
}  // namespace korvel_parser::debug
