// Test media for the pipeline (made by the ffmpeg CLI) and a small stand-in for the renderer.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "player/native/core/shared.hpp"
#include "player/native/media/media.hpp"
#include "tests/player/media_tools.hpp"

namespace korvel_test::pipeline {

struct ClipOptions {
  double video_seconds = 2;
  std::optional<double> audio_seconds = 2;  // none: no audio stream
  bool video = true;
  std::string size = "160x120";
  int rate = 25;
  double tone = 440;
  bool b_frames = true;  // frames decode out of presentation order
};

// An MP4 with H.264 video (a test pattern) and AAC audio (a sine tone).
inline CommandResult make_clip(const std::filesystem::path& file, const ClipOptions& o = {}) {
  std::vector<std::string> args;
  if (o.video)
    args.insert(args.end(), {"-f", "lavfi", "-t", std::to_string(o.video_seconds), "-i",
                             "testsrc=size=" + o.size + ":rate=" + std::to_string(o.rate)});
  if (o.audio_seconds)
    args.insert(args.end(), {"-f", "lavfi", "-t", std::to_string(*o.audio_seconds), "-i",
                             "sine=frequency=" + std::to_string(o.tone) + ":sample_rate=44100"});
  if (o.video) {
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    if (o.b_frames) args.insert(args.end(), {"-preset", "veryfast", "-bf", "2"});
    else args.insert(args.end(), {"-preset", "ultrafast"});
  }
  if (o.audio_seconds) args.insert(args.end(), {"-c:a", "aac", "-b:a", "96k"});
  args.push_back(file.string());
  return media::ffmpeg(args);
}

// Ends the pipeline's threads when a test is done with them.
struct Stopper {
  korvel_player::native::core::SharedHandle shared;
  ~Stopper() {
    if (shared) shared->stopping = true;
  }
};

// Takes frames until one of `serial` (or newer) arrives; nullopt when none comes in time.
inline std::optional<korvel_player::native::media::DecodedFrame> first_frame_of(
    korvel_player::native::media::MediaHandles& handles, std::uint64_t serial,
    std::chrono::milliseconds patience = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frame = handles.frames.recv_for(std::chrono::milliseconds(50));
    if (frame && frame->serial >= serial) return frame;
  }
  return std::nullopt;
}

}  // namespace korvel_test::pipeline
