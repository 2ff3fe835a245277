#include "player/native/core/shared.hpp"

#include <algorithm>
#include <cmath>

namespace korvel_player::native::core {

SharedHandle make_shared_state(float volume) {
  auto shared = std::make_shared<PlayerShared>();
  shared->volume = std::isnan(volume) ? 1.0f : std::clamp(volume, 0.0f, 1.0f);
  return shared;
}

namespace {
double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}
}  // namespace

double playback_clock_now(PlayerShared& shared, Clock::time_point now) {
  if (shared.has_audio) {
    return shared.audio_state.with([&](const AudioState& a) {
      const double rate = std::max<std::uint32_t>(a.sample_rate, 1);
      const double buffer = static_cast<double>(a.last_handed) / rate;
      const double into = a.last_handed == 0 ? 0.0 : std::clamp(seconds_between(a.last_callback, now), 0.0, buffer);
      return static_cast<double>(a.frames_played - a.last_handed) / rate + into + a.base_pos;
    });
  }
  return shared.wall_clock.with([&](const WallClock& w) {
    return w.started ? w.base + seconds_between(*w.started, now) : w.base;
  });
}

void set_clock_running(PlayerShared& shared, bool running, Clock::time_point now) {
  shared.wall_clock.with([&](WallClock& w) {
    if (running && !w.started) {
      w.started = now;
    } else if (!running && w.started) {
      w.base += seconds_between(*w.started, now);
      w.started.reset();
    }
  });
}

void set_clock_base(PlayerShared& shared, double seconds) {
  shared.wall_clock.set(WallClock{seconds, std::nullopt});
}

std::uint64_t begin_seek(PlayerShared& shared, double target) {
  set_clock_base(shared, target);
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
