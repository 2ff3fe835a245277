// The media pipeline on an encrypted HLS video served through the running server's stream proxy,
// as the native player reads it.
#include <gtest/gtest.h>

#include "player/native/core/shared.hpp"
#include "player/native/media/media.hpp"
#include "tests/app/proxied_video.hpp"

namespace korvel_test::stream {
namespace {

namespace media = korvel_player::native::media;
namespace core = korvel_player::native::core;

// Frames with another serial are received and dropped, so the queue moves forward and each later
// call returns a later frame. With 400 receives of at most 50 ms, a silent pipeline gives nullopt
// after about 20 seconds.
std::optional<media::DecodedFrame> frame_of_serial(media::MediaHandles& handles, std::uint64_t serial) {
  for (int i = 0; i < 400; ++i)
    if (auto frame = handles.frames.recv_for(std::chrono::milliseconds(50)); frame && frame->serial == serial) return frame;
  return std::nullopt;
}

TEST(PlayerMediaNetns, OpensDecodesAndSeeksAnHlsVideoThroughTheStreamProxy) {
  KORVEL_IN_NETWORK_NAMESPACE();
  auto home = std::filesystem::path(make_temp_dir("korvel-player-media-"));
  FixtureServer site(upstream_a);
  FixtureServer keys(upstream_b);
  auto video = start_proxied_video(home, site, keys);
  if (video.unsupported) GTEST_SKIP() << "this build has no episode-sources route yet";
  ASSERT_TRUE(video.error.empty()) << video.error;

  auto shared = core::make_shared_state(1.0f);
  {
    auto handles = media::open_media(video.address, shared, core::AudioFormat{48000, 2}, 0);
    ASSERT_TRUE(handles) << handles.error().full();
    EXPECT_EQ(handles->codec, "h264");
    // The master playlist's first variant.
    EXPECT_EQ(handles->width, 320u);
    EXPECT_EQ(handles->height, 240u);
    EXPECT_NEAR(handles->duration, 6.0, 0.1);
    EXPECT_TRUE(handles->has_audio);

    auto first = frame_of_serial(*handles, 0);
    ASSERT_TRUE(first);
    // Four bytes per pixel with no row padding: 320 × 240 × 4 = 307200 bytes.
    EXPECT_EQ(first->pixels.size(), 320u * 240u * 4u);
    double previous = first->pts;
    for (int i = 0; i < 20; ++i) {
      auto next = frame_of_serial(*handles, 0);
      ASSERT_TRUE(next);
      EXPECT_GT(next->pts, previous);
      previous = next->pts;
    }
    // Seek targets are media times; the stream's own times start where its first frame does.
    double target = first->pts + 3.3;
    // The returned serial marks the frames decoded for this seek. Frames queued before it still
    // carry 0, and frame_of_serial discards them.
    std::uint64_t serial = media::request_seek(*shared, handles->commands, target);
    auto after = frame_of_serial(*handles, serial);
    ASSERT_TRUE(after);
    // The window allows a frame that begins just before the target. With a first frame at 1.4 the
    // target is 4.7, and times from 4.655 up to but not including 4.9 pass.
    EXPECT_GE(after->pts, target - 0.045);
    EXPECT_LT(after->pts, target + 0.2);
    EXPECT_FALSE(shared->media_error.copy()) << *shared->media_error.copy();
    // Set while the handles still exist, so the flag is already up when they are destroyed at the
    // end of the block.
    shared->stopping = true;
  }
  // The key lives on the second fixture server, so a request there shows that decoding went
  // through the encrypted path.
  EXPECT_GE(keys.count("/hls/enc.key"), 1u);
  video.korvel->signal(SIGTERM);
  EXPECT_TRUE(video.korvel->wait(std::chrono::seconds(10)).has_value());
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace korvel_test::stream
