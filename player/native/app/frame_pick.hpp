// Which decoded frame a redraw shows: the latest one that is due by the playback clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace korvel_player::native::app {

// What one redraw reads once: the clock, the seek serial and the pause flag, with the renderer's
// own state.
struct PickInput {
  double clock = 0.0;             // playback clock t, seconds
  std::uint64_t serial = 0;       // seek_serial s
  bool paused = false;
  bool clock_started = false;
  std::uint64_t last_shown_serial = 0;
  // The sound waits for the first picture, so the clock stands until one is shown: the first
  // frame is due whatever its time.
  bool sound_held = false;
};

// Tolerances: a playing frame is due 4 ms early; the first frame after start or a seek 80 ms
// early; while paused, the first frame of a new serial up to 200 ms ahead of the clock.
inline constexpr double kDueEarly = 0.004;
inline constexpr double kFirstFrameEarly = 0.08;
inline constexpr double kPausedAhead = 0.2;

inline bool frame_is_due(const PickInput& in, double pts, bool chosen_already) {
  if (in.paused) return in.last_shown_serial != in.serial && !chosen_already && pts <= in.clock + kPausedAhead;
  return pts <= in.clock + kDueEarly ||
         (!in.clock_started && !chosen_already && (in.sound_held || pts <= in.clock + kFirstFrameEarly));
}

// How long the loop may wait for window events before its next redraw, so that a frame is
// presented as soon as it is due rather than on a fixed beat: until `next_pts` (the first frame
// that is not yet due, of the current serial) comes due by the clock, never longer than
// kLongestWait. Without such a frame (the decoder has not delivered it, or the clock is still to
// start) and while in-between frames are scheduled, a short poll; paused, the longest wait.
inline constexpr std::chrono::milliseconds kPollWait{4};
inline constexpr std::chrono::milliseconds kLongestWait{40};

inline std::chrono::microseconds redraw_wait(const PickInput& in, std::optional<double> next_pts, bool interpolating) {
  using std::chrono::microseconds;
  if (in.paused) return kLongestWait;
  if (interpolating || !in.clock_started || !next_pts) return kPollWait;
  double seconds = *next_pts - kDueEarly - in.clock;
  if (!(seconds > 0)) return microseconds(0);
  return std::min<microseconds>(microseconds(static_cast<std::int64_t>(seconds * 1e6)), kLongestWait);
}

// Frame is any type with `serial` (unsigned) and `pts` (seconds); `receive` returns the next
// queued frame without waiting, or nothing. Frames of an old serial are released unseen, a due
// frame replaces the one chosen before it (late frames are dropped), and the first frame that is
// not due goes back into `pending`. `late`, when given, counts the due frames replaced unseen
// (the frames playback dropped).
template <class Frame, class Receive>
std::optional<Frame> pick_frame(std::optional<Frame>& pending, Receive&& receive, const PickInput& in,
                                std::uint64_t* late = nullptr) {
  std::optional<Frame> chosen;
  while (true) {
    std::optional<Frame> next = std::exchange(pending, std::nullopt);
    if (!next) next = receive();
    if (!next) break;
    if (next->serial != in.serial) continue;
    if (frame_is_due(in, next->pts, chosen.has_value())) {
      if (chosen && late) ++*late;
      chosen = std::move(next);
      continue;
    }
    pending = std::move(next);
    break;
  }
  return chosen;
}

// Frames per second over windows of at least one second.
class FpsWindow {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FpsWindow(Clock::time_point start) : start_(start) {}

  void frame_presented() { ++presented_; }
  // Closes the window when a whole second has passed since it opened.
  void tick(Clock::time_point now) {
    auto elapsed = now - start_;
    if (elapsed < std::chrono::seconds(1)) return;
    measured_ = static_cast<float>(presented_) / std::chrono::duration<float>(elapsed).count();
    presented_ = 0;
    start_ = now;
  }
  float measured() const { return measured_; }
  std::uint32_t presented() const { return presented_; }

 private:
  Clock::time_point start_;
  std::uint32_t presented_ = 0;
  float measured_ = 0.0f;
};

}  // namespace korvel_player::native::app
