/*
 * Tells where playback stands, from the audio device's progress when there is sound and otherwise
 * from a wall clock that can be stopped, moved and held at what the input has delivered. A seek
 * goes through begin_seek, which puts both clocks at the target and numbers the seek. It leaves
 * the wall clock stopped, so set_clock_running must start it again.
 */
#include "player/native/core/shared.hpp"

#include <algorithm>
#include <cmath>

namespace korvel_player::native::core {

SharedHandle make_shared_state(float volume) {
  auto shared = std::make_shared<PlayerShared>();
  // std::clamp would let a NaN through, so NaN is turned into full volume first.
  shared->volume = std::isnan(volume) ? 1.0f : std::clamp(volume, 0.0f, 1.0f);
  return shared;
}

namespace {
double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The wall clock's reading, never past `cap`. A running clock that has reached the cap is held
// there by moving its start on, so it goes on from the cap, without a jump, once the input
// delivers more.
double wall_reading(WallClock& w, Clock::time_point now, double cap) {
  if (!w.started) return w.base;
  double value = w.base + seconds_between(*w.started, now);
  if (value <= cap) return value;
  // The base may already lie past the cap, as after a seek ahead of the input; taking the larger
  // keeps the clock from stepping back.
  w.base = std::max(w.base, cap);
  w.started = now;
  return w.base;
}
}  // namespace

double playback_clock_now(PlayerShared& shared, Clock::time_point now) {
  if (shared.has_audio) {
    return shared.audio_state.with([&](const AudioState& a) {
      const double rate = std::max<std::uint32_t>(a.sample_rate, 1);
      const double buffer = static_cast<double>(a.last_handed) / rate;
      const double into = a.last_handed == 0 ? 0.0 : std::clamp(seconds_between(a.last_callback, now), 0.0, buffer);
      // With 96000 frames played at 48000 per second, the last 4800 of them handed over 0.04 s
      // ago, this gives 1.9 + 0.04 = 1.94 s past base_pos.
      return static_cast<double>(a.frames_played - a.last_handed) / rate + into + a.base_pos;
    });
  }
  const double cap = shared.input_end;
  return shared.wall_clock.with([&](WallClock& w) { return wall_reading(w, now, cap); });
}

void set_clock_running(PlayerShared& shared, bool running, Clock::time_point now) {
  const double cap = shared.input_end;
  shared.wall_clock.with([&](WallClock& w) {
    if (running && !w.started) {
      w.started = now;
    } else if (!running && w.started) {
      w.base = wall_reading(w, now, cap);
      w.started.reset();
    }
  });
}

void release_audio_hold(PlayerShared& shared) {
  shared.audio_state.with([](AudioState& a) { a.held = false; });
}

bool audio_held(PlayerShared& shared) {
  return shared.has_audio && shared.audio_state.with([](const AudioState& a) { return a.held; });
}

void set_clock_base(PlayerShared& shared, double seconds) {
  shared.wall_clock.set(WallClock{seconds, std::nullopt});
}

std::uint64_t begin_seek(PlayerShared& shared, double target) {
  set_clock_base(shared, target);
  // fetch_add gives the old value, hence the + 1.
  std::uint64_t serial = shared.seek_serial.fetch_add(1) + 1;
  shared.audio_state.with([&](AudioState& a) {
    a.ring.clear();
    a.rebase(target);
    a.rebase_pending = true;
  });
  shared.eof = false;
  return serial;
}

}  // namespace korvel_player::native::core
