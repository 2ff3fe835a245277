// What every thread of the player process shares: the record behind one reference-counted
// handle, its five locks (never nested, each held only to copy or update its own field) and its
// lock-free words.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "player/native/ipc/status.hpp"

namespace korvel_player::native::core {

using Clock = std::chrono::steady_clock;

// The samples waiting for the audio device and where they sit in media time.
struct AudioState {
  std::deque<float> ring;           // interleaved 32-bit float samples
  std::uint64_t frames_played = 0;  // sample frames handed to the device since the last rebase
  double base_pos = 0.0;            // media seconds at frames_played = 0
  std::uint32_t sample_rate = 48000;
  // While set the device gets silence; the next decoded audio frame sets base_pos from its
  // timestamp, zeroes frames_played and clears it.
  bool rebase_pending = true;
  // The device's last buffer: the frames it took and when. They play out from that instant on,
  // so the clock moves through them with the time that passes instead of jumping a buffer ahead.
  std::uint64_t last_handed = 0;
  std::chrono::steady_clock::time_point last_callback{};
  // Until the first picture is on screen the device gets silence and the clock stands, so that
  // sound and picture start together while the window and its GPU state are still being made.
  // A picture that never comes holds the sound for kAudioHoldLimit at most.
  bool held = true;
  std::optional<std::chrono::steady_clock::time_point> held_since;  // the first callback while held

  // Media time `pos` at the next frame handed to the device.
  void rebase(double pos) {
    frames_played = 0;
    last_handed = 0;
    base_pos = pos;
  }
};

inline constexpr std::chrono::seconds kAudioHoldLimit{3};

// The clock of a stream without audio: base seconds, running while `started` is present.
struct WallClock {
  double base = 0.0;
  std::optional<Clock::time_point> started;
};

// The output format the audio device accepted, given to the media pipeline.
struct AudioFormat {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
};

// A value under its own lock; `with` runs the function with the lock held.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  T copy() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

struct PlayerShared {
  Locked<AudioState> audio_state;                  // lock 1
  Locked<WallClock> wall_clock;                    // lock 2
  Locked<std::optional<std::string>> media_error;  // lock 3: "audio resampler: ..."
  // Lock 4: "prev" or "next", asked by the on-screen controls; the status refresh takes it.
  Locked<std::optional<std::string>> episode_request;
  std::atomic<std::uint64_t> seek_serial{0};
  std::atomic<double> duration{0.0};  // seconds; set once by the media open
  // How far the input has delivered, in media seconds: the end of the last video packet read, and
  // once the input has ended the end of its longest stream. Infinite while unknown (no packet
  // since the start or the last seek). The wall clock never runs past it.
  std::atomic<double> input_end{std::numeric_limits<double>::infinity()};
  Locked<ipc::PlayerStatus> status;   // lock 5: the snapshot the "state" request answers
  std::atomic<float> volume{1.0f};    // 0..1
  std::atomic<bool> paused{false};
  std::atomic<bool> muted{false};
  std::atomic<bool> has_audio{false};  // set once by the media open
  std::atomic<bool> eof{false};        // the demux thread reached the end; a seek clears it
  std::atomic<bool> stopping{false};   // the media threads end their loops
};

using SharedHandle = std::shared_ptr<PlayerShared>;

// A shared record with its start values; the volume clamped to [0, 1].
SharedHandle make_shared_state(float volume);

// The playback position in media seconds. With audio: the frames handed to the device before its
// last buffer, plus the time since that buffer was handed, never past its end. Else the wall
// clock.
double playback_clock_now(PlayerShared& shared, Clock::time_point now = Clock::now());
// The position as the user is shown it: never past a known duration.
inline double clamp_to_duration(double position, double duration) {
  return duration > 0 && position > duration ? duration : position;
}
// Lets the sound go once the first picture has been shown (see AudioState::held).
void release_audio_hold(PlayerShared& shared);
// True while the sound waits for the first picture.
bool audio_held(PlayerShared& shared);
// Starts or stops the wall clock, keeping its position.
void set_clock_running(PlayerShared& shared, bool running, Clock::time_point now = Clock::now());
// Puts the wall clock at `seconds`, stopped.
void set_clock_base(PlayerShared& shared, double seconds);
// The player's side of a seek: the clock at `target`, the audio ring emptied and rebased, the end
// forgotten. Gives the new serial, which the demuxer's seek command must carry.
std::uint64_t begin_seek(PlayerShared& shared, double target);

}  // namespace korvel_player::native::core
