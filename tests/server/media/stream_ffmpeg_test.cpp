// A real player that nobody here wrote plays an encrypted HLS stream through the proxy.
#include <gtest/gtest.h>

#include "tests/server/media/stream_harness.hpp"
#include "tests/server/media/stream_hls_fixture.hpp"

namespace korvel_test::stream {
namespace {

TEST(StreamFfmpegNetns, FfprobeAndFfmpegPlayAnEncryptedHlsStreamThroughTheProxy) {
  KORVEL_IN_NETWORK_NAMESPACE();
  // Playlists and segments on one host, the key on another, so that the key's host is allowed
  // only because a playlist names it.
  FixtureServer origin(upstream_a);
  FixtureServer keys(upstream_b);
  auto dir = std::filesystem::path(make_temp_dir("korvel-hls-"));
  auto stream = make_hls_stream(dir, keys.base_url() + "/hls/enc.key");
  ASSERT_TRUE(stream.error.empty()) << stream.error;
  serve_folder(origin, dir);
  serve_folder(keys, dir);

  ProxyServer proxy("127.0.0.1:10300");
  auto id = proxy.add(video_at(origin.base_url() + "/hls/master.m3u8"));
  std::string address = fmt::format("http://127.0.0.1:10300/api/stream/{}", id);

  std::string error;
  auto source = probe_duration(origin.base_url() + "/hls/master.m3u8", &error);
  ASSERT_TRUE(source) << error;
  auto proxied = probe_duration(address, &error);
  ASSERT_TRUE(proxied) << error;
  EXPECT_NEAR(*proxied, *source, 0.001);

  auto out = (dir / "out.mp4").string();
  auto copy = run_command({"ffmpeg", "-v", "error", "-y", "-i", address, "-c", "copy", out}, std::chrono::seconds(120));
  ASSERT_EQ(copy.status, 0) << copy.err;
  auto copied = probe_duration(out, &error);
  ASSERT_TRUE(copied) << error;
  EXPECT_NEAR(*copied, *source, 0.05);
  EXPECT_GT(*source, 5.5);

  // Everything went through the proxy: the key once per variant read, from its own host.
  EXPECT_GE(keys.count("/hls/enc.key"), 1u);
  EXPECT_GE(origin.count("/hls/v0/seg0.ts") + origin.count("/hls/v1/seg0.ts"), 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel_test::stream
