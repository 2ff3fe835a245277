// Sound output through the system's default device: the device's callback takes interleaved
// stereo floats from the shared ring, applies volume and mute, maps stereo onto the device's
// channels and counts the frames played, which the playback clock reads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "player/native/core/shared.hpp"

namespace korvel_player::native::audio {

// Fills one device buffer of `channels`-interleaved floats: silence while paused or waiting for
// the first sound after a reset, else ring frames times the gain (left only for one channel,
// left and right then silence for more than two), silence for whatever the ring lacks. Notes the
// frames handed and `now`, where the clock goes on from.
void audio_output_callback(core::PlayerShared& shared, std::uint16_t channels, std::span<float> out,
                           core::Clock::time_point now = core::Clock::now());

// The device buffer asked for at `rate`: the power of two of about 10 ms (512 frames at 48 kHz).
std::uint16_t buffer_frames_for(std::uint32_t rate);

// Device sample conversions for 16-bit devices.
std::int16_t to_s16(float value);
std::uint16_t to_u16(float value);

// What the device reports on a stream error: a warning, and playback goes on.
void on_stream_error(std::string_view text);

// The running output; releasing it stops the sound.
class AudioOutput {
 public:
  struct Device;
  explicit AudioOutput(std::unique_ptr<Device> device);
  AudioOutput(AudioOutput&&) noexcept;
  AudioOutput& operator=(AudioOutput&&) noexcept;
  ~AudioOutput();

  core::AudioFormat format() const;
  std::uint32_t buffer_frames() const;  // of each device buffer

 private:
  std::unique_ptr<Device> device_;
};

// Opens and starts the default output device with its own rate and channel count. Errors:
// "no audio output device", "unsupported sample format {}", or the audio library's own text.
korvel_core::Result<AudioOutput> start_audio_output(const core::SharedHandle& shared);

}  // namespace korvel_player::native::audio
