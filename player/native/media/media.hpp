// The media pipeline: opens the input with FFmpeg and runs the "demux", "video-decode" and
// "audio-decode" threads that turn it into RGBA pictures for the renderer and float stereo
// samples for the audio ring. Seeks are ordered by the shared seek serial: whatever a thread
// holds from an older serial is thrown away.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "player/native/core/shared.hpp"
#include "player/native/media/channel.hpp"

namespace korvel_player::native::media {

namespace detail {
// Large picture buffers are kept for reuse: a fresh 8 MB block costs its page faults on first
// touch, about as much as converting into it.
void* take_pixel_block(std::size_t bytes);
void give_pixel_block(void* block, std::size_t bytes) noexcept;
}  // namespace detail

// Bytes left uninitialised on allocation (every pixel of a frame is written by the converter)
// and large blocks recycled.
template <class T>
struct UninitAllocator {
  using value_type = T;
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(detail::take_pixel_block(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { detail::give_pixel_block(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const UninitAllocator<U>&) const noexcept {
    return true;
  }
};
using PixelBuffer = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

// One converted picture: RGBA rows of width × 4 bytes from the top down, no padding.
struct DecodedFrame {
  PixelBuffer pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double pts = 0;  // seconds
  std::uint64_t serial = 0;
};

namespace demux {
struct Seek {
  double target = 0;  // seconds
  std::uint64_t serial = 0;
};
struct Stop {};
}  // namespace demux
using DemuxCommand = std::variant<demux::Seek, demux::Stop>;

inline constexpr std::size_t frame_queue_capacity = 4;

struct MediaHandles {
  Receiver<DecodedFrame> frames;     // decode order, at most 4 waiting
  Sender<DemuxCommand> commands;
  std::string codec;                 // "h264"
  double duration = 0;               // seconds, 0 when unknown
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_audio = false;            // an audio stream feeds the ring
};

// Opens `url` (an address or a local path) and starts the pipeline's threads, detached. Audio is
// decoded only when an output format is given. A `start` above 1 s is sought to before the first
// packet. Errors: "cannot open {url}" (FFmpeg's error as cause), "no video stream",
// "video decoder" (cause), FFmpeg's error for a codec context, or the system's thread error.
korvel_core::Result<MediaHandles> open_media(const std::string& url, const core::SharedHandle& shared,
                                             std::optional<core::AudioFormat> audio, double start);

// The seek of the code that drives playback: clamps nothing (the caller does), moves the wall
// clock to `target`, takes the next serial, empties the audio ring and resets the audio clock to
// `target`, clears the end flag and tells the demux thread. Frames already queued are the
// caller's to drain. Returns the new serial.
std::uint64_t request_seek(core::PlayerShared& shared, Sender<DemuxCommand>& commands, double target);

// The protocols the input may use: network ones always, local files only for a local path.
std::string protocol_whitelist(const std::string& url);

}  // namespace korvel_player::native::media
