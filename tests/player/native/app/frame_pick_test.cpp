/*
 * Checks which decoded frame is shown at a given clock position, how long the loop may wait before
 * the next one, and how the frame rate is measured. A Queue hands frames to pick_frame, which
 * returns the one to show and leaves the first that is not yet due in pending for the next call.
 * redraw_wait turns the same PickInput and the next frame's time into a wait. All times are passed
 * in, so nothing here depends on a real clock.
 */
#include "player/native/app/frame_pick.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace korvel_player::native::app {
namespace {

struct Frame {
  std::uint64_t serial;
  double pts;
};

// The source pick_frame draws from: each call removes one frame, and an empty queue answers
// nullopt.
struct Queue {
  std::deque<Frame> frames;
  std::optional<Frame> operator()() {
    if (frames.empty()) return std::nullopt;
    Frame f = frames.front();
    frames.pop_front();
    return f;
  }
};

// The input's fields are the clock, the current serial, paused, clock started, the serial last
// shown and the sound hold. In the first row 9.90 and 9.95 are due but replaced by 10.0, so two
// count as late.
TEST(FramePick, DueFramesByTheClock) {
  struct Case {
    const char* what;
    PickInput in;
    std::vector<Frame> queue;
    std::optional<double> shown;  // pts of the chosen frame
    std::optional<double> pending;
    std::uint64_t late = 0;  // due frames replaced unseen
  };
  const Case cases[] = {
      {"three due at once: the last is shown", {10.0, 1, false, true, 1}, {{1, 9.90}, {1, 9.95}, {1, 10.0}}, 10.0, {}, 2},
      {"4 ms early is due, 6 ms waits", {10.0, 1, false, true, 1}, {{1, 10.003}, {1, 10.006}}, 10.003, 10.006},
      {"first frame after start: 80 ms early", {10.0, 1, false, false, 0}, {{1, 10.07}}, 10.07, {}},
      {"first frame tolerance only for the first", {10.0, 1, false, false, 0}, {{1, 10.0}, {1, 10.07}}, 10.0, 10.07},
      {"old serial dropped though due, not counted late", {10.0, 2, false, true, 1}, {{1, 9.0}, {2, 11.0}}, {}, 11.0},
      {"paused after a seek: first of the serial", {30.0, 3, true, false, 2}, {{3, 30.15}, {3, 30.18}}, 30.15, 30.18},
      {"paused: too far ahead", {30.0, 3, true, false, 2}, {{3, 30.3}}, {}, 30.3},
      {"paused: serial already shown", {30.0, 3, true, true, 3}, {{3, 29.0}}, {}, 29.0},
      {"empty queue", {1.0, 0, false, true, 0}, {}, {}, {}},
      {"sound held for the first picture: due at any time", {0.0, 1, false, false, 0, true}, {{1, 0.5}, {1, 0.54}}, 0.5,
       0.54},
      {"held, but the clock has started: by the clock", {0.0, 1, false, true, 1, true}, {{1, 0.5}}, {}, 0.5},
  };
  for (const auto& c : cases) {
    Queue queue{{c.queue.begin(), c.queue.end()}};
    std::optional<Frame> pending;
    std::uint64_t late = 0;
    auto chosen = pick_frame<Frame>(pending, queue, c.in, &late);
    EXPECT_EQ(chosen.has_value(), c.shown.has_value()) << c.what;
    EXPECT_EQ(late, c.late) << c.what;
    // Guards the dereference: a mismatch in presence was already reported above, and the loop goes
    // on to the next row.
    if (chosen && c.shown) {
      EXPECT_DOUBLE_EQ(chosen->pts, *c.shown) << c.what;
    }
    EXPECT_EQ(pending.has_value(), c.pending.has_value()) << c.what;
    if (pending && c.pending) {
      EXPECT_DOUBLE_EQ(pending->pts, *c.pending) << c.what;
    }
  }
}

// Worked from the first row: 10.030 - 10.0 leaves 30 ms, less the 4 ms by which a frame may be
// early, gives 26000 microseconds. Pausing outweighs a frame that is nearly due.
TEST(FramePick, TheLoopWaitsUntilTheNextFrameIsDue) {
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    PickInput in;
    std::optional<double> next;
    bool interpolating;
    microseconds want;
  };
  const Case cases[] = {
      {"the next frame 30 ms ahead: 4 ms before it", {10.0, 1, false, true, 1}, 10.030, false, microseconds(26000)},
      {"a frame already due: no wait", {10.0, 1, false, true, 1}, 10.002, false, microseconds(0)},
      {"far ahead (a stall's clock): the longest wait", {10.0, 1, false, true, 1}, 11.0, false, kLongestWait},
      {"no frame delivered yet: a poll", {10.0, 1, false, true, 1}, {}, false, kPollWait},
      {"before the first frame: a poll", {10.0, 1, false, false, 0}, 10.030, false, kPollWait},
      {"in-between frames scheduled: a poll", {10.0, 1, false, true, 1}, 10.030, true, kPollWait},
      {"paused: the longest wait", {10.0, 1, true, true, 1}, 10.001, false, kLongestWait},
  };
  for (const auto& c : cases) {
    auto wait = redraw_wait(c.in, c.next, c.interpolating);
    // Allows 2 microseconds, as the wait comes from differences of doubles that are not exact.
    EXPECT_NEAR(static_cast<double>(wait.count()), static_cast<double>(c.want.count()), 2.0) << c.what;
  }
}

// Both frames are due at 2.0. The held one is taken up first and then gives way to the newer one
// from the queue; the count of late frames may be left out of the call.
TEST(FramePick, PendingFrameIsLookedAtFirst) {
  Queue queue{{{1, 2.0}}};
  std::optional<Frame> pending = Frame{1, 1.0};
  auto chosen = pick_frame<Frame>(pending, queue, {2.0, 1, false, true, 1});
  ASSERT_TRUE(chosen);
  EXPECT_DOUBLE_EQ(chosen->pts, 2.0);
  EXPECT_TRUE(queue.frames.empty());
}

// At 999 ms the window is still open and the rate stays 0. At 1000 ms 24 frames over one second
// give 24, and the count starts again from zero.
TEST(FpsWindow, MeasuresWholeWindowsOnly) {
  using namespace std::chrono;
  FpsWindow::Clock::time_point start{};
  FpsWindow fps(start);
  for (int i = 0; i < 24; ++i) fps.frame_presented();
  fps.tick(start + milliseconds(999));
  EXPECT_EQ(fps.measured(), 0.0f);
  fps.tick(start + milliseconds(1000));
  EXPECT_FLOAT_EQ(fps.measured(), 24.0f);
  EXPECT_EQ(fps.presented(), 0u);
  fps.tick(start + milliseconds(2500));  // a second with no new frame
  EXPECT_FLOAT_EQ(fps.measured(), 0.0f);
}

}  // namespace
}  // namespace korvel_player::native::app
