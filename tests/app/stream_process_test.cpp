// The whole program: a site's episode gives a video, and ffprobe and ffmpeg play it from the
// running server's stream proxy, encrypted HLS and all.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "tests/app/proxied_video.hpp"

namespace korvel_test::stream {
namespace {

// Durations are compared in two steps: the proxied address against the source, then a full copy
// made through the proxy against the same source.
TEST(StreamProcessNetns, AnEpisodeVideoPlaysThroughTheRunningServer) {
  KORVEL_IN_NETWORK_NAMESPACE();
  auto home = std::filesystem::path(make_temp_dir("korvel-stream-app-"));
  FixtureServer site(upstream_a);
  FixtureServer keys(upstream_b);
  auto video = start_proxied_video(home, site, keys);
  if (video.unsupported) GTEST_SKIP() << "this build has no episode-sources route yet";
  ASSERT_TRUE(video.error.empty()) << video.error;
  const std::string& master = video.master;
  const std::string& address = video.address;
  // Dereferenced only after the error check above; the references borrow from `video`, which must
  // outlive them.
  ChildProcess& korvel = *video.korvel;

  std::string error;
  auto source = probe_duration(master, &error);
  ASSERT_TRUE(source) << error;
  auto proxied = probe_duration(address, &error);
  ASSERT_TRUE(proxied) << error;
  EXPECT_NEAR(*proxied, *source, 0.001);
  auto out = (home / "out.mp4").string();
  // Stream copy reads the video to its end without re-encoding, and `-v error` keeps `copy.err` to
  // real failures.
  auto copy = run_command({"ffmpeg", "-v", "error", "-y", "-i", address, "-c", "copy", out}, std::chrono::seconds(120));
  ASSERT_EQ(copy.status, 0) << copy.err;
  auto copied = probe_duration(out, &error);
  ASSERT_TRUE(copied) << error;
  // Looser than the probe's 0.001, since remuxing into MP4 may shift the length slightly: 10.03
  // against 10.00 passes.
  EXPECT_NEAR(*copied, *source, 0.05);
  EXPECT_GE(keys.count("/hls/enc.key"), 1u);

  // The server must end within ten seconds, before its folder is removed.
  korvel.signal(SIGTERM);
  EXPECT_TRUE(korvel.wait(std::chrono::seconds(10)).has_value());
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace korvel_test::stream
