/*
 * Feeds the default sound device from the player's shared audio ring. start_audio_output agrees a
 * format with SDL, builds a Device and starts it; from then on SDL calls Device::callback on its
 * own thread, which has audio_output_callback produce floats and converts them for 16-bit devices.
 * The ring and the played-frame count live in the shared state and are touched here under the
 * audio_state lock. AudioOutput owns the Device, so destroying it ends the callbacks.
 */
#include "player/native/audio/output.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <SDL2/SDL.h>
#include <fmt/format.h>

#include "core/log.hpp"

namespace korvel_player::native::audio {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto log = korvel_core::log::logger("korvel_player::native::audio");
  return log;
}

enum class SampleKind { f32, s16, u16 };

std::string format_name(SDL_AudioFormat format) {
  switch (format) {
    case AUDIO_U8: return "U8";
    case AUDIO_S8: return "I8";
    case AUDIO_S16LSB: case AUDIO_S16MSB: return "I16";
    case AUDIO_U16LSB: case AUDIO_U16MSB: return "U16";
    case AUDIO_S32LSB: case AUDIO_S32MSB: return "I32";
    case AUDIO_F32LSB: case AUDIO_F32MSB: return "F32";
    default: return fmt::format("0x{:04x}", format);
  }
}

korvel_core::Error sdl_error() { return korvel_core::Error(SDL_GetError()); }

}  // namespace

// SDL holds a raw pointer to this object as the callback's userdata, so its heap address must not
// change while the device is open; moving an AudioOutput moves only the owning pointer.
struct AudioOutput::Device {
  core::SharedHandle shared;
  SampleKind kind = SampleKind::f32;
  core::AudioFormat format;
  std::uint32_t buffer_frames = 0;
  std::vector<float> scratch;  // 16-bit devices: filled as floats, then converted
  SDL_AudioDeviceID id = 0;
  bool subsystem = false;

  // Also runs after a start that failed halfway: id and subsystem tell which steps succeeded.
  // Closing comes first because it ends the callbacks, which use shared and scratch.
  ~Device() {
    if (id != 0) SDL_CloseAudioDevice(id);
    if (subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  static void callback(void* userdata, Uint8* stream, int len) {
    auto& device = *static_cast<Device*>(userdata);
    auto& shared = *device.shared;
    const std::uint16_t channels = device.format.channels;
    switch (device.kind) {
      case SampleKind::f32:
        audio_output_callback(shared, channels, {reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / 4});
        break;
      case SampleKind::s16:
      case SampleKind::u16: {
        std::size_t n = static_cast<std::size_t>(len) / 2;
        device.scratch.resize(n);  // within the storage reserved at start
        audio_output_callback(shared, channels, device.scratch);
        if (device.kind == SampleKind::s16) {
          auto* out = reinterpret_cast<std::int16_t*>(stream);
          for (std::size_t i = 0; i < n; ++i) out[i] = to_s16(device.scratch[i]);
        } else {
          auto* out = reinterpret_cast<std::uint16_t*>(stream);
          for (std::size_t i = 0; i < n; ++i) out[i] = to_u16(device.scratch[i]);
        }
        break;
      }
    }
  }
};

std::uint16_t buffer_frames_for(std::uint32_t rate) {
  // Doubles from 64 until it reaches a hundredth of the rate: 44100 gives 441, so 64, 128, 256,
  // 512. The 8192 cap keeps the result within 16 bits.
  std::uint32_t frames = 64;
  while (frames < rate / 100 && frames < 8192) frames *= 2;
  return static_cast<std::uint16_t>(frames);
}

void audio_output_callback(core::PlayerShared& shared, std::uint16_t channels, std::span<float> out,
                           core::Clock::time_point now) {
  const std::size_t n = out.size();
  const std::size_t c = channels;
  const std::size_t wanted = c == 0 ? 0 : n / c;
  const float gain = shared.muted ? 0.0f : shared.volume.load();
  const bool paused = shared.paused;
  std::size_t written = 0;
  // An early return leaves only this lambda: written stays 0 and the fill at the end silences the
  // whole buffer. last_callback is updated even then, and last_handed reads 0.
  shared.audio_state.with([&](core::AudioState& a) {
    a.last_callback = now;
    a.last_handed = 0;
    // The first callback that finds held_since unset starts the timer. Once kAudioHoldLimit has
    // passed the hold is dropped here, so it cannot silence the output forever.
    if (a.held) {
      if (!a.held_since) a.held_since = now;
      if (now - *a.held_since < core::kAudioHoldLimit) return;
      a.held = false;
    }
    if (paused || a.rebase_pending) return;
    if (c == 0 || n < c) return;
    auto& ring = a.ring;
    float* dst = out.data();
    // Takes whole stereo pairs only: a lone sample stays in the ring until its partner arrives,
    // and both are popped even for one channel, so left and right never swap.
    while (ring.size() >= 2 && written < wanted) {
      float left = ring.front();
      ring.pop_front();
      float right = ring.front();
      ring.pop_front();
      if (c == 1) {
        *dst++ = left * gain;
      } else {
        *dst++ = left * gain;
        *dst++ = right * gain;
        for (std::size_t k = 2; k < c; ++k) *dst++ = 0.0f;
      }
      ++written;
    }
    a.frames_played += written;
    a.last_handed = written;
  });
  // With 1024 samples wanted for two channels and 600 in the ring, 300 frames are written and the
  // last 424 samples become zero. This also covers a remainder too short for a frame, and zero
  // channels.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(written * c), out.end(), 0.0f);
}

std::int16_t to_s16(float value) {
  float v = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(std::trunc(v), -32768.0f, 32767.0f));
}

// Shifts the range so that silence sits mid-scale: -1.0 gives 0, 0.0 gives 32767 after truncation
// and 1.0 gives 65535.
std::uint16_t to_u16(float value) {
  float v = (std::clamp(value, -1.0f, 1.0f) * 0.5f + 0.5f) * 65535.0f;
  return static_cast<std::uint16_t>(std::clamp(std::trunc(v), 0.0f, 65535.0f));
}

void on_stream_error(std::string_view text) { logger()->warn("audio stream error: {}", text); }

AudioOutput::AudioOutput(std::unique_ptr<Device> device) : device_(std::move(device)) {}
AudioOutput::AudioOutput(AudioOutput&&) noexcept = default;
AudioOutput& AudioOutput::operator=(AudioOutput&&) noexcept = default;
AudioOutput::~AudioOutput() = default;

core::AudioFormat AudioOutput::format() const { return device_->format; }
std::uint32_t AudioOutput::buffer_frames() const { return device_->buffer_frames; }

korvel_core::Result<AudioOutput> start_audio_output(const core::SharedHandle& shared) {
  auto device = std::make_unique<AudioOutput::Device>();
  device->shared = shared;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return korvel_core::fail("no audio output device", sdl_error());
  device->subsystem = true;
  // Only a count of exactly 0 fails here; SDL returns a negative one when it cannot list the
  // devices, and the open is still tried.
  if (SDL_GetNumAudioDevices(0) == 0) return korvel_core::fail("no audio output device");

  // The default device's own configuration where the driver reports one.
  SDL_AudioSpec wanted{};
  wanted.freq = 48000;
  wanted.channels = 2;
  wanted.format = AUDIO_F32SYS;
  char* name = nullptr;
  SDL_AudioSpec preferred{};
  if (SDL_GetDefaultAudioInfo(&name, &preferred, 0) == 0) {
    SDL_free(name);
    if (preferred.freq > 0) wanted.freq = preferred.freq;
    if (preferred.channels > 0) wanted.channels = preferred.channels;
    // Any other native format is converted by the library from float.
    if (preferred.format == AUDIO_S16SYS || preferred.format == AUDIO_U16SYS) wanted.format = preferred.format;
  }
  // Small buffers: the clock moves with the sound, not in steps of a long buffer.
  wanted.samples = buffer_frames_for(static_cast<std::uint32_t>(wanted.freq));
  wanted.callback = &AudioOutput::Device::callback;
  wanted.userdata = device.get();

  SDL_AudioSpec got{};
  device->id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
  if (device->id == 0) return std::unexpected(sdl_error());
  switch (got.format) {
    case AUDIO_F32SYS: device->kind = SampleKind::f32; break;
    case AUDIO_S16SYS: device->kind = SampleKind::s16; break;
    case AUDIO_U16SYS: device->kind = SampleKind::u16; break;
    default: return korvel_core::failf("unsupported sample format {}", format_name(got.format));
  }
  device->format = {static_cast<std::uint32_t>(got.freq), static_cast<std::uint16_t>(got.channels)};
  device->buffer_frames = got.samples;
  // The callback reuses this storage; sized for the largest buffer the device hands out.
  device->scratch.reserve(std::max<std::size_t>(got.size / 2, std::size_t{got.samples} * got.channels));
  // SDL opens a device paused, so no callback runs before this line; kind, format and scratch must
  // be set by then.
  SDL_PauseAudioDevice(device->id, 0);
  return AudioOutput(std::move(device));
}

}  // namespace korvel_player::native::audio
