// The media pipeline's speed: decoding and converting a 1080p H.264 clip to RGBA as fast as the
// pipeline goes, beside `ffmpeg -threads N -i clip -f null -` with the same thread count; then
// the seek latency (the seek's command to the first frame of its serial), median of 20 seeks.
// Usage: build/bench/media_bench [clip]   (without a clip, a 10 s 1080p test clip is made)
// Knobs: KORVEL_BENCH_SECONDS (10) for the made clip.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "player/native/core/shared.hpp"
#include "player/native/media/media.hpp"
#include "tests/support/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace media = korvel_player::native::media;
namespace core = korvel_player::native::core;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int count_frames(const std::string& clip) {
  auto run = korvel_test::run_command({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                                       "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", clip});
  return run.status == 0 ? std::atoi(run.out.c_str()) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string clip;
  fs::path made_dir;
  if (argc > 1) {
    clip = argv[1];
  } else {
    made_dir = korvel_test::make_temp_dir("korvel-media-bench-");
    clip = (made_dir / "clip.mp4").string();
    const char* seconds = std::getenv("KORVEL_BENCH_SECONDS");
    auto run = korvel_test::run_command({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=1920x1080:rate=30", "-t", seconds ? seconds : "10", "-c:v",
                                         "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", clip},
                                        std::chrono::minutes(5));
    if (run.status != 0) {
      std::fprintf(stderr, "media_bench: cannot make the clip: %s\n", run.err.c_str());
      return 1;
    }
  }
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  int frames_in_clip = count_frames(clip);

  // The yardstick: FFmpeg's own decoding with the same thread count, no conversion.
  auto start = Clock::now();
  auto run = korvel_test::run_command({"ffmpeg", "-nostdin", "-v", "error", "-threads", std::to_string(threads), "-i",
                                       clip, "-an", "-f", "null", "-"},
                                      std::chrono::minutes(5));
  double ffmpeg_seconds = seconds_since(start);
  if (run.status != 0) {
    std::fprintf(stderr, "media_bench: ffmpeg failed: %s\n", run.err.c_str());
    return 1;
  }

  // For context: the CLI converting to RGBA as well (its own scaler settings).
  start = Clock::now();
  auto rgba_run = korvel_test::run_command({"ffmpeg", "-nostdin", "-v", "error", "-threads", std::to_string(threads),
                                            "-i", clip, "-an", "-pix_fmt", "rgba", "-f", "null", "-"},
                                           std::chrono::minutes(5));
  double ffmpeg_rgba_seconds = seconds_since(start);

  // The pipeline: every frame decoded and converted, taken as soon as it is ready.
  auto shared = core::make_shared_state(1.0f);
  start = Clock::now();
  auto handles = media::open_media(clip, shared, std::nullopt, 0);
  if (!handles) {
    std::fprintf(stderr, "media_bench: %s\n", handles.error().full().c_str());
    return 1;
  }
  int frames = 0;
  while (auto frame = handles->frames.recv_for(std::chrono::seconds(10))) {
    ++frames;
    if (frames >= frames_in_clip) break;
  }
  double pipeline_seconds = seconds_since(start);

  double ffmpeg_fps = frames_in_clip / ffmpeg_seconds;
  double pipeline_fps = frames / pipeline_seconds;
  fmt::print("clip: {} ({} frames, {}x{}, {})\n", clip, frames_in_clip, handles->width, handles->height,
             handles->codec);
  fmt::print("threads: {}\n", threads);
  fmt::print("ffmpeg -threads {} -f null:   {:8.1f} frames/s\n", threads, ffmpeg_fps);
  if (rgba_run.status == 0)
    fmt::print("ffmpeg ... -pix_fmt rgba:     {:8.1f} frames/s  (context only)\n", frames_in_clip / ffmpeg_rgba_seconds);
  fmt::print("pipeline decode + RGBA:      {:8.1f} frames/s  ({} frames)\n", pipeline_fps, frames);
  fmt::print("ratio:                       {:8.3f}\n", pipeline_fps / ffmpeg_fps);

  // Seek latency: targets spread over the clip, away from its end.
  std::vector<double> latencies;
  double span = std::max(1.0, handles->duration - 1.0);
  for (int i = 0; i < 20; ++i) {
    double target = std::fmod(0.37 + i * 0.618 * span, span);
    while (handles->frames.try_recv()) {
    }
    auto sent = Clock::now();
    std::uint64_t serial = media::request_seek(*shared, handles->commands, target);
    while (auto frame = handles->frames.recv_for(std::chrono::seconds(10))) {
      if (frame->serial == serial) {
        latencies.push_back(seconds_since(sent) * 1000.0);
        break;
      }
    }
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty())
    fmt::print("seek latency (median of {}): {:8.1f} ms  (min {:.1f}, max {:.1f})\n", latencies.size(),
               latencies[latencies.size() / 2], latencies.front(), latencies.back());
  shared->stopping = true;
  handles->commands.send(media::demux::Stop{});
  if (!made_dir.empty()) fs::remove_all(made_dir);
  return 0;
}
