/*
 * Runs stream_copy_to_mp4 on small inputs, most of them made by the ffmpeg CLI, and probes the MP4
 * it writes. The parameterized cases check which streams arrive, in what order and how long they
 * last; the single tests cover an output that already exists, a playlist pointing to the network
 * and the error messages. Every test works in a temporary folder of its own and removes it as the
 * last step, so a failed ASSERT leaves the files in place.
 */
#include "player/native/remux.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/player/media_tools.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/process.hpp"

namespace korvel_player::native {
namespace {

namespace fs = std::filesystem;
namespace media = korvel_test::media;

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the next call reads it. Binary mode keeps the bytes as given.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// make is a function because the cases are built when the suite is registered, while the folder it
// writes to exists only once the test runs.
struct RemuxCase {
  std::string name;
  std::function<korvel_test::CommandResult(const fs::path& dir)> make;  // gives dir/"input"'s media
  std::string input;                                                     // file name inside dir
  std::vector<std::string> streams;
  double duration;
};

void PrintTo(const RemuxCase& c, std::ostream* os) { *os << c.name; }

class RemuxCopies : public testing::TestWithParam<RemuxCase> {};

TEST_P(RemuxCopies, StreamsInInputOrderAndTheSourceDuration) {
  const RemuxCase& c = GetParam();
  fs::path dir = korvel_test::make_temp_dir("korvel-remux-");
  auto made = c.make(dir);
  ASSERT_EQ(made.status, 0) << made.err;
  fs::path output = dir / "part.mp4";

  // The input has to be finished by now: make has run and its exit status has been checked, so a
  // failure here belongs to the copy.
  auto done = stream_copy_to_mp4(dir / c.input, output);
  ASSERT_TRUE(done) << done.error().full();

  auto probe = media::probe(output);
  ASSERT_TRUE(probe.ok) << probe.error;
  // Searched for rather than compared, because FFmpeg's name for this format is a list of several
  // names with mp4 among them.
  EXPECT_NE(probe.format.find("mp4"), std::string::npos) << probe.format;
  EXPECT_EQ(probe.streams, c.streams);
  // Copying keeps whole packets and cannot trim to the exact second, hence the 0.15 s of slack.
  EXPECT_NEAR(probe.duration, c.duration, 0.15);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RemuxCopies,
    testing::Values(
        RemuxCase{"hls_video_and_audio", [](const fs::path& d) { return media::make_hls(d); }, "index.m3u8",
                  {"video", "audio"}, 3.0},
        RemuxCase{"hls_audio_only", [](const fs::path& d) { return media::make_hls(d, {.video = false}); },
                  "index.m3u8", {"audio"}, 3.0},
        RemuxCase{"hls_video_only", [](const fs::path& d) { return media::make_hls(d, {.audio = false}); },
                  "index.m3u8", {"video"}, 3.0},
        RemuxCase{"hls_aes128_with_local_key",
                  [](const fs::path& d) { return media::make_hls(d, {.seconds = 2, .encrypted = true}); },
                  "index.m3u8", {"video", "audio"}, 2.0},
        // Segments under an MPEG-TS name outside the demuxer's short default list still play.
        RemuxCase{"hls_segments_with_m2t_extension",
                  [](const fs::path& d) { return media::make_hls(d, {.seconds = 2, .segment_pattern = "%05d.m2t"}); },
                  "index.m3u8", {"video", "audio"}, 2.0},
        // Audio first in the input stays first; the subtitle stream has no place in the output.
        RemuxCase{"matroska_audio_video_subtitle",
                  [](const fs::path& d) {
                    // Written first because the ffmpeg call below reads it as its third input.
                    write_file(d / "cues.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
                    // The order of the -map options sets the order of the streams in the file:
                    // sound, picture, subtitles. Both generated sources are endless, so -t 2 is
                    // what stops them.
                    return media::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100", "-f", "lavfi",
                                          "-i", "testsrc=size=96x64:rate=25", "-i", (d / "cues.srt").string(), "-t",
                                          "2", "-map", "0:a", "-map", "1:v", "-map", "2:s", "-c:a", "aac", "-c:v",
                                          "libx264", "-preset", "ultrafast", "-c:s", "srt",
                                          (d / "input.mkv").string()});
                  },
                  "input.mkv", {"audio", "video"}, 2.0}),
    [](const testing::TestParamInfo<RemuxCase>& info) { return info.param.name; });

TEST(Remux, OverwritesAnExistingOutput) {
  fs::path dir = korvel_test::make_temp_dir("korvel-remux-");
  ASSERT_EQ(media::make_hls(dir, {.seconds = 1}).status, 0);
  // The old content is no media at all, so the probe can succeed only if the copy replaced it
  // rather than leaving it there.
  write_file(dir / "part.mp4", std::string(100000, 'x'));
  ASSERT_TRUE(stream_copy_to_mp4(dir / "index.m3u8", dir / "part.mp4"));
  auto probe = media::probe(dir / "part.mp4");
  EXPECT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.streams, (std::vector<std::string>{"video", "audio"}));
  fs::remove_all(dir);
}

// A playlist is only ever allowed to reach local files: a segment address on the network is not
// fetched, whatever the playlist says.
TEST(Remux, ARemoteSegmentIsNeverFetched) {
  korvel_test::FixtureServer upstream;
  fs::path dir = korvel_test::make_temp_dir("korvel-remux-");
  ASSERT_EQ(media::make_hls(dir, {.seconds = 1}).status, 0);
  std::ifstream in(dir / "seg000.ts", std::ios::binary);
  std::string segment((std::istreambuf_iterator<char>(in)), {});
  // The server really offers the segment, so a fetch would succeed. The copy's failure alone would
  // not prove that nothing was sent, which is why the server's requests are counted as well.
  upstream.on("GET", "/seg000.ts", korvel_test::FixtureResponse::text(segment, "video/mp2t"));
  write_file(dir / "remote.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                                      upstream.base_url() + "/seg000.ts\n#EXT-X-ENDLIST\n");

  auto done = stream_copy_to_mp4(dir / "remote.m3u8", dir / "part.mp4");
  EXPECT_FALSE(done);
  EXPECT_EQ(upstream.requests().size(), 0u);
  fs::remove_all(dir);
}

TEST(Remux, FailuresNameTheStepAndTheFile) {
  fs::path dir = korvel_test::make_temp_dir("korvel-remux-");
  ASSERT_EQ(media::make_hls(dir, {.seconds = 1}).status, 0);
  // A readable subtitle file: opening it works, and the copy fails only when it looks for video or
  // audio.
  write_file(dir / "only.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
  struct Case {
    fs::path input;
    fs::path output;
    std::string message;
    // False where the remuxer itself finds nothing to copy, as for only.srt; true where opening
    // the input or creating the output failed for a reason underneath.
    bool has_cause;
  } cases[] = {
      {dir / "missing.m3u8", dir / "a.mp4", "cannot open " + (dir / "missing.m3u8").string(), true},
      {dir / "only.srt", dir / "b.mp4", "no video/audio streams in " + (dir / "only.srt").string(), false},
      {dir / "index.m3u8", dir / "no-such-folder" / "c.mp4",
       "cannot create " + (dir / "no-such-folder" / "c.mp4").string(), true},
  };
  // Each case fails one step later than the one before: opening the input, choosing streams,
  // creating the output. The last therefore needs a valid playlist to get that far.
  for (const Case& c : cases) {
    auto done = stream_copy_to_mp4(c.input, c.output);
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_EQ(done.error().cause() != nullptr, c.has_cause) << done.error().full();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel_player::native
