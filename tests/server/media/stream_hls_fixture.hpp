// An encrypted HLS stream made by the ffmpeg CLI for a test (master playlist, two variants with
// audio, an AES-128 key), and a fixture upstream that serves its files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "tests/support/fixture_server.hpp"
#include "tests/support/process.hpp"

namespace korvel_test::stream {

struct HlsStream {
  std::filesystem::path dir;
  std::string error;  // why the stream could not be made; empty when it was
};

// Six seconds of test pattern and tone in `dir`: master.m3u8, v0/ and v1/ with index.m3u8 and
// their segments, and enc.key, which the media playlists name as `key_uri`.
inline HlsStream make_hls_stream(const std::filesystem::path& dir, const std::string& key_uri) {
  HlsStream out{dir, {}};
  std::filesystem::create_directories(dir / "v0");
  std::filesystem::create_directories(dir / "v1");
  {
    std::ofstream key(dir / "enc.key", std::ios::binary);
    key << "0123456789abcdef";
    std::ofstream info(dir / "keyinfo");
    info << key_uri << "\n" << (dir / "enc.key").string() << "\n";
  }
  auto run = run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=6:size=320x240:rate=25",
                          "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-map", "0:v", "-map", "1:a", "-map", "0:v",
                          "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-b:a",
                          "64k", "-s:v:1", "160x120", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                          "-hls_key_info_file", (dir / "keyinfo").string(), "-master_pl_name", "master.m3u8",
                          "-var_stream_map", "v:0,a:0 v:1,a:1", "-hls_segment_filename",
                          (dir / "v%v" / "seg%d.ts").string(), (dir / "v%v" / "index.m3u8").string()},
                         std::chrono::seconds(120));
  if (run.status != 0) out.error = "ffmpeg failed: " + run.err;
  return out;
}

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Serves the files of `dir` under "/hls/", playlists as application/vnd.apple.mpegurl, segments
// as video/mp2t and anything else as application/octet-stream.
inline void serve_folder(FixtureServer& server, const std::filesystem::path& dir) {
  server.on("GET", "/hls/*", [dir](const FixtureRequest& req) {
    std::string relative = req.path.substr(5);
    if (relative.find("..") != std::string::npos) return FixtureResponse::with_status(403, "no");
    auto body = read_file(dir / relative);
    if (!body) return FixtureResponse::with_status(404, "not found");
    std::string type = relative.ends_with(".m3u8") ? "application/vnd.apple.mpegurl"
                       : relative.ends_with(".ts") ? "video/mp2t"
                                                   : "application/octet-stream";
    return FixtureResponse::text(std::move(*body), type);
  });
}

// The container duration ffprobe reports for an input, in seconds; nullopt when it fails.
inline std::optional<double> probe_duration(const std::string& input, std::string* error = nullptr) {
  auto run = run_command({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1",
                          input},
                         std::chrono::seconds(60));
  if (run.status != 0) {
    if (error) *error = run.err;
    return std::nullopt;
  }
  char* end = nullptr;
  double value = std::strtod(run.out.c_str(), &end);
  if (end == run.out.c_str()) {
    if (error) *error = "no duration in: " + run.out;
    return std::nullopt;
  }
  return value;
}

}  // namespace korvel_test::stream
