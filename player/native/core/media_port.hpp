// What the player's spine needs of the media pipeline: the handles the open returns, the
// commands to the demux thread, and the opener as a replaceable function.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "player/native/core/shared.hpp"
#include "player/native/framegen/worker.hpp"
#include "player/native/media/media.hpp"

namespace korvel_player::native::core {

struct DemuxSeek {
  double target = 0;         // seconds
  std::uint64_t serial = 0;  // the new value of seek_serial
  bool operator==(const DemuxSeek&) const = default;
};
struct DemuxStop {
  bool operator==(const DemuxStop&) const = default;
};
using DemuxCommand = std::variant<DemuxSeek, DemuxStop>;

struct MediaHandles {
  // Sends to the demux thread; a thread that has gone drops the command.
  std::function<void(DemuxCommand)> send_demux;
  // Discards every decoded frame already waiting for the renderer.
  std::function<void()> discard_frames;
  // The next decoded frame when one waits, without blocking.
  std::function<std::optional<media::DecodedFrame>()> take_frame;
  std::string codec;  // "h264"
  double duration = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_audio = false;
  std::shared_ptr<void> pipeline;  // the queue ends the player holds; released at exit
};

// The audio output while one is open; releasing it stops the device.
struct AudioOutput {
  AudioFormat format;
  std::shared_ptr<void> stream;
};

struct PlayerPorts {
  // Empty: no audio output (playback without sound).
  std::function<korvel_core::Result<AudioOutput>(SharedHandle)> start_audio_output;
  std::function<korvel_core::Result<MediaHandles>(const std::string& url, SharedHandle,
                                                  std::optional<AudioFormat>, double start)>
      open_media;
  // Starts the frame-interpolation worker; empty: one that reports itself unavailable.
  std::function<std::unique_ptr<framegen::FramegenWorker>()> spawn_worker;
  // At exit: waits for the workers whose handles are gone to finish the job in hand, so no
  // inference runs while the process ends. Empty: nothing to wait for.
  std::function<void()> await_workers;
};

}  // namespace korvel_player::native::core
