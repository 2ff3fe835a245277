// Test media made by the ffmpeg CLI at test time, and what ffprobe reads back from a file.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.hpp"

namespace korvel_test::media {

// Runs ffmpeg quietly, overwriting its outputs.
inline CommandResult ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  full.insert(full.end(), args.begin(), args.end());
  return run_command(full);
}

// A silent H.264 clip of `seconds` from a lavfi source, e.g. "color=c=red:size=64x48:rate=24".
inline CommandResult make_clip(const std::filesystem::path& file, const std::string& source, int seconds,
                               const std::string& pixel_format = "yuv420p") {
  return ffmpeg({"-f", "lavfi", "-i", source, "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                 "-pix_fmt", pixel_format, file.string()});
}

struct HlsOptions {
  double seconds = 3;
  bool video = true;
  bool audio = true;
  double segment_seconds = 1;
  bool encrypted = false;  // AES-128 with the key in "key.bin" beside the playlist
  std::string segment_pattern = "seg%03d.ts";
  std::string size = "160x120";
};

// An HLS rendition in `dir`: "index.m3u8" and its segments. A test pattern picture at 25 frames
// per second (H.264, 160x120 unless asked) and a sine tone (AAC).
inline CommandResult make_hls(const std::filesystem::path& dir, const HlsOptions& options = {}) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> args;
  std::string seconds = std::to_string(options.seconds);
  if (options.video) args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=" + options.size + ":rate=25"});
  if (options.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"});
  args.insert(args.end(), {"-t", seconds});
  // A keyframe at every segment boundary, so that segments cut where asked.
  std::string gop = std::to_string(std::max(1, static_cast<int>(25 * options.segment_seconds)));
  if (options.video) args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", gop, "-pix_fmt", "yuv420p"});
  if (options.audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k"});
  if (options.encrypted) {
    std::ofstream(dir / "key.bin", std::ios::binary) << std::string_view("0123456789abcdef");
    std::ofstream(dir / "key.info") << "key.bin\n" << (dir / "key.bin").string() << "\n";
    args.insert(args.end(), {"-hls_key_info_file", (dir / "key.info").string()});
  }
  args.insert(args.end(), {"-f", "hls", "-hls_time", std::to_string(options.segment_seconds), "-hls_playlist_type",
                           "vod", "-hls_segment_filename", (dir / options.segment_pattern).string(),
                           (dir / "index.m3u8").string()});
  return ffmpeg(args);
}

struct Probe {
  bool ok = false;
  std::string error;
  std::string format;                   // "mov,mp4,m4a,3gp,3g2,mj2" for an MP4
  std::vector<std::string> streams;     // codec types in stream order: "video", "audio"
  double duration = 0;                  // of the container, in seconds
};

inline Probe probe(const std::filesystem::path& file) {
  auto run = run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type:format=format_name,duration",
                          "-of", "default=noprint_wrappers=1", file.string()});
  Probe out;
  out.error = run.err;
  if (run.status != 0) return out;
  out.ok = true;
  std::string_view text = run.out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with("codec_type=")) out.streams.emplace_back(line.substr(11));
    else if (line.starts_with("format_name=")) out.format = std::string(line.substr(12));
    else if (line.starts_with("duration=")) out.duration = std::strtod(std::string(line.substr(9)).c_str(), nullptr);
  }
  return out;
}

}  // namespace korvel_test::media
