/*
 * Opens short clips with open_media and checks what the pipeline hands over: frames through the
 * handles' channel; clock, audio ring, has_audio and eof through the shared state. request_seek
 * raises a serial that every frame carries, and the tests use it to tell frames from before a seek
 * from those after it. A test first waits for open_media to succeed, then takes frames, directly
 * or through first_frame_of, and may seek. Each test on the Clips fixture has its own shared
 * state, and the fixture's Stopper sets its stopping flag when the test is over.
 */
#include "player/native/media/media.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/player/native/media/pipeline_tools.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/process.hpp"

namespace korvel_player::native::media {
namespace {

namespace fs = std::filesystem;
namespace pipeline = korvel_test::pipeline;
using namespace std::chrono_literals;

// One folder of clips for the whole file: making them is the slow part.
class Clips : public testing::Test {
 protected:
  // GoogleTest calls this once per suite, and the parameterized fixtures derived from Clips are
  // suites of their own. Each of them therefore makes a folder of clips again, after the tear-down
  // of the suite before it has deleted the last one.
  static void SetUpTestSuite() {
    dir_ = new fs::path(korvel_test::make_temp_dir("korvel-media-"));
    // The lambda returns nothing because ASSERT_EQ may only leave a void function. A failed clip
    // ends just that call: the failure is recorded and the clips after it are still made.
    auto made = [](const char* name, pipeline::ClipOptions options) {
      auto run = pipeline::make_clip(*dir_ / name, options);
      ASSERT_EQ(run.status, 0) << run.err;
    };
    made("av.mp4", {.video_seconds = 3, .audio_seconds = 3, .size = "320x240"});
    // An explicit nullopt is needed here, since ClipOptions asks for 2 s of audio by default. At
    // the default 25 frames per second, 3 s give the 75 frames counted below.
    made("video.mp4", {.video_seconds = 3, .audio_seconds = std::nullopt});
    made("audio.m4a", {.video = false});
    // The sound ends 1.5 s before the picture, which is what the clock test needs.
    made("short-audio.mp4", {.video_seconds = 2, .audio_seconds = 0.5});
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string clip(const char* name) { return (*dir_ / name).string(); }

  core::SharedHandle shared_ = core::make_shared_state(1.0f);
  // Declared after shared_ because it is initialized from it. Handles opened in a test body are
  // locals, so they are destroyed before this sets the stopping flag.
  pipeline::Stopper stopper_{shared_};

  static fs::path* dir_;
};
fs::path* Clips::dir_ = nullptr;

// Output format passed to open_media when a test wants sound; tests that pass nullopt open the
// clip without audio output.
const core::AudioFormat device{48000, 2};

struct OpenCase {
  const char* name;
  const char* clip;
  bool audio_output;
  bool has_audio;
  std::uint32_t width, height;
  double duration;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure rather
// than the bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenReports : public Clips, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenReports, CodecSizeDurationAndAudio) {
  const auto& c = GetParam();
  // has_audio depends on the output as well as on the file: av.mp4 has a sound track, yet it is
  // expected to report false when no device format is passed.
  auto handles = open_media(clip(c.clip), shared_, c.audio_output ? std::optional(device) : std::nullopt, 0);
  ASSERT_TRUE(handles) << handles.error().full();
  EXPECT_EQ(handles->codec, "h264");
  EXPECT_EQ(handles->width, c.width);
  EXPECT_EQ(handles->height, c.height);
  EXPECT_NEAR(handles->duration, c.duration, 0.1);
  EXPECT_EQ(handles->has_audio, c.has_audio);
  EXPECT_EQ(shared_->has_audio.load(), c.has_audio);
  EXPECT_DOUBLE_EQ(shared_->duration.load(), handles->duration);
}

INSTANTIATE_TEST_SUITE_P(Clips, OpenReports,
                         testing::Values(OpenCase{"with_audio_output", "av.mp4", true, true, 320, 240, 3.0},
                                         OpenCase{"without_audio_output", "av.mp4", false, false, 320, 240, 3.0},
                                         OpenCase{"video_only", "video.mp4", true, false, 160, 120, 3.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Clips, RefusesInputsItCannotPlay) {
  auto audio_only = open_media(clip("audio.m4a"), shared_, device, 0);
  ASSERT_FALSE(audio_only);
  EXPECT_EQ(audio_only.error().message(), "no video stream");

  std::string missing = clip("missing.mp4");
  auto absent = open_media(missing, shared_, device, 0);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "cannot open " + missing);
  // The error has two levels: the outer message names the file that was asked for and the cause
  // carries the system's reason, so both are checked apart.
  ASSERT_NE(absent.error().cause(), nullptr);
  EXPECT_EQ(absent.error().cause()->message(), "No such file or directory");
}

TEST_F(Clips, FramesArriveWholeInPresentationOrder) {
  auto handles = open_media(clip("video.mp4"), shared_, std::nullopt, 0);
  ASSERT_TRUE(handles) << handles.error().full();
  std::vector<double> times;
  while (auto frame = handles->frames.recv_for(5s)) {
    EXPECT_EQ(frame->width, 160u);
    EXPECT_EQ(frame->height, 120u);
    // Four bytes per pixel with no padding between rows: 160 * 120 * 4 = 76800.
    EXPECT_EQ(frame->pixels.size(), 160u * 120u * 4u);
    EXPECT_EQ(frame->serial, 0u);
    times.push_back(frame->pts);
    // Leaves as soon as everything has arrived, without sitting out one more 5 s wait. If frames
    // are missing, recv_for comes back empty after those 5 s, the loop ends and the count below
    // fails.
    if (shared_->eof && handles->frames.size() == 0 && times.size() >= 75) break;
  }
  ASSERT_EQ(times.size(), 75u);  // 3 s at 25 frames per second
  EXPECT_NEAR(times.front(), 0.0, 1e-9);
  // The clip is encoded with B-frames, which decode out of presentation order, so strictly rising
  // times show that the frames were put back in order.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << "frame " << i;
  EXPECT_TRUE(shared_->eof);
}

TEST_F(Clips, FramesAreTheTestPatternInRgba) {
  auto handles = open_media(clip("video.mp4"), shared_, std::nullopt, 0);
  ASSERT_TRUE(handles) << handles.error().full();
  auto frame = handles->frames.recv_for(5s);
  ASSERT_TRUE(frame);
  // The same frame converted by the CLI is the reference.
  fs::path reference = korvel_test::make_temp_dir("korvel-media-ref-") + "/first.rgba";
  auto run = korvel_test::media::ffmpeg({"-i", clip("video.mp4"), "-frames:v", "1", "-sws_flags", "bilinear",
                                         "-pix_fmt", "rgba", "-f", "rawvideo", reference.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(reference, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(expected.size(), frame->pixels.size());
  std::size_t off = 0;
  // Rounding may differ between the two conversions, so a byte counts as off only when it differs
  // by more than 3. Of the 76800 bytes, fewer than 768 may be off.
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (std::abs(int(expected[i]) - int(frame->pixels[i])) > 3) ++off;
  EXPECT_LT(off, expected.size() / 100) << "bytes that differ from the CLI's conversion";
  for (std::size_t i = 3; i < expected.size(); i += 4) ASSERT_EQ(frame->pixels[i], 255) << "alpha at " << i;
  fs::remove_all(reference.parent_path());
}

struct SeekCase {
  const char* name;
  const char* clip;
  bool audio;
  double target;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class Seeks : public Clips, public testing::WithParamInterface<SeekCase> {};

TEST_P(Seeks, TheNewSerialsFirstFrameIsAtOrAfterTheTarget) {
  const auto& c = GetParam();
  auto handles = open_media(clip(c.clip), shared_, c.audio ? std::optional(device) : std::nullopt, 0);
  ASSERT_TRUE(handles) << handles.error().full();
  // Waits until the pipeline delivers frames, so the seek hits a running one.
  ASSERT_TRUE(pipeline::first_frame_of(*handles, 0));

  std::uint64_t serial = request_seek(*shared_, handles->commands, c.target);
  EXPECT_EQ(serial, 1u);
  // The clock must show the target as soon as request_seek returns, before any frame of the new
  // serial has been taken.
  EXPECT_DOUBLE_EQ(core::playback_clock_now(*shared_), c.target);
  auto frame = pipeline::first_frame_of(*handles, serial);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->serial, serial);
  // A frame lasts 0.04 s, so 0.045 allows the frame on screen at the target. For 1.7 the frames
  // nearby are at 1.68 and 1.72, and both lie in the accepted range from 1.655 to 1.8.
  EXPECT_GE(frame->pts, c.target - 0.045);
  EXPECT_LT(frame->pts, c.target + 0.1);
  if (c.audio) {
    // The first sound after the seek starts the audio clock at the target, not before it.
    for (int i = 0; i < 400 && shared_->audio_state.with([](auto& a) { return a.rebase_pending; }); ++i)
      std::this_thread::sleep_for(5ms);
    // Both values are read in one call, so they describe the same moment. The loop above gives up
    // after 400 waits of 5 ms, about 2 s, and then the pending check fails.
    auto [pending, base] = shared_->audio_state.with([](auto& a) { return std::pair(a.rebase_pending, a.base_pos); });
    EXPECT_FALSE(pending);
    EXPECT_GE(base, c.target);
    EXPECT_LT(base, c.target + 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, Seeks,
                         testing::Values(SeekCase{"forward_with_audio", "av.mp4", true, 1.7},
                                         SeekCase{"between_keyframes", "video.mp4", false, 2.3},
                                         SeekCase{"to_the_start", "video.mp4", false, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Clips, SeeksAgainAfterTheEndAndOnlyTheLastOfQueuedSeeks) {
  auto handles = open_media(clip("video.mp4"), shared_, std::nullopt, 0);
  ASSERT_TRUE(handles) << handles.error().full();
  while (!shared_->eof) ASSERT_TRUE(handles->frames.recv_for(5s));
  // Empties the queue, so nothing from before the end is left when the seeks are made.
  while (handles->frames.try_recv()) {
  }

  request_seek(*shared_, handles->commands, 0.4);
  std::uint64_t last = request_seek(*shared_, handles->commands, 1.2);
  EXPECT_FALSE(shared_->eof);
  // Asking for last - 1 lets frames of the first seek through as well. The serials are 1 for 0.4
  // and 2 for 1.2; waiting for 2 would silently skip a stale frame of serial 1 that the check
  // below is there to catch.
  auto frame = pipeline::first_frame_of(*handles, last - 1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->serial, last) << "a frame of the superseded seek reached the renderer";
  EXPECT_NEAR(frame->pts, 1.2, 0.045);
}

TEST_F(Clips, ATargetBelowZeroOrNotANumberSeeksToTheStart) {
  auto handles = open_media(clip("video.mp4"), shared_, std::nullopt, 0);
  ASSERT_TRUE(handles) << handles.error().full();
  ASSERT_TRUE(pipeline::first_frame_of(*handles, 0));
  for (double target : {-5.0, std::nan("")}) {
    // Moves away from the start first, in each round, so that a target that was ignored would
    // leave the picture near 2.0 and fail.
    std::uint64_t serial = request_seek(*shared_, handles->commands, 2.0);
    ASSERT_TRUE(pipeline::first_frame_of(*handles, serial));
    serial = request_seek(*shared_, handles->commands, target);
    auto frame = pipeline::first_frame_of(*handles, serial);
    ASSERT_TRUE(frame) << target;
    EXPECT_NEAR(frame->pts, 0.0, 1e-9) << target;
  }
  EXPECT_FALSE(shared_->media_error.copy());
}

struct StartCase {
  double start;
  std::uint64_t serial;
  double first_pts;
  double clock;
};

class StartPosition : public Clips, public testing::WithParamInterface<StartCase> {};

TEST_P(StartPosition, SeeksOnlyBeyondOneSecond) {
  const auto& c = GetParam();
  auto handles = open_media(clip("video.mp4"), shared_, std::nullopt, c.start);
  ASSERT_TRUE(handles) << handles.error().full();
  EXPECT_DOUBLE_EQ(core::playback_clock_now(*shared_), c.clock);
  // Serial 0 accepts whatever frame comes first. With a start of 1.5 that very first frame must
  // already have serial 1, so no picture from the beginning of the clip may slip out ahead of it.
  auto frame = pipeline::first_frame_of(*handles, 0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->serial, c.serial);
  EXPECT_NEAR(frame->pts, c.first_pts, 0.045);
}

// 1.0 is the boundary itself and still plays from the beginning with serial 0; 1.5 and 2.2 lie
// beyond it and count as a first seek.
INSTANTIATE_TEST_SUITE_P(Starts, StartPosition,
                         testing::Values(StartCase{1.0, 0, 0.0, 0.0}, StartCase{1.5, 1, 1.5, 1.5},
                                         StartCase{2.2, 1, 2.2, 2.2}));

// Plays the clip as the renderer would: each frame when the clock reaches it. Returns the last
// frame's time once the end is reported and every frame has been shown.
double play_to_end(core::PlayerShared& shared, MediaHandles& handles, std::chrono::seconds patience) {
  // Gives -1 when patience runs out, a value no frame time here can have.
  auto deadline = std::chrono::steady_clock::now() + patience;
  bool started = false;
  double last = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frame = handles.frames.recv_for(20ms);
    if (!frame) {
      // Demands a shown frame as well as eof and an empty queue, so a call that finds no frame yet
      // does not count as the end.
      if (shared.eof && handles.frames.size() == 0 && last >= 0) return last;
      continue;
    }
    // The clock starts with the first frame in hand, so the time spent waiting for it is not
    // counted as playing time.
    if (!started) {
      core::set_clock_running(shared, true);
      started = true;
    }
    // The deadline is checked here too: a clock that stands still must not hang the test.
    while (core::playback_clock_now(shared) < frame->pts && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    last = frame->pts;
  }
  return -1;
}

TEST_F(Clips, TheClockGoesOnWhenTheSoundEndsBeforeThePicture) {
  auto handles = open_media(clip("short-audio.mp4"), shared_, device, 0);
  ASSERT_TRUE(handles) << handles.error().full();
  ASSERT_TRUE(handles->has_audio);
  // A device that plays the ring in real time.
  std::atomic<bool> done{false};
  std::thread device_thread([&] {
    // Only the size matters: 960 values are 480 stereo frames, 10 ms at 48000 Hz, the same as the
    // sleep between two takes.
    std::vector<float> buffer(960);
    while (!done) {
      std::this_thread::sleep_for(10ms);
      shared_->audio_state.with([&](core::AudioState& a) {
        // Nothing is taken while a rebase is pending, so the audio clock does not advance before
        // its base position is set.
        if (a.rebase_pending) return;
        // Clearing the lowest bit keeps the take even, so a stereo pair is never split: a ring of
        // 7 values gives up 6, and frames_played grows by 3.
        std::size_t take = std::min(a.ring.size() & ~std::size_t{1}, buffer.size());
        a.ring.erase(a.ring.begin(), a.ring.begin() + static_cast<std::ptrdiff_t>(take));
        a.frames_played += take / 2;
      });
    }
  });
  double last = play_to_end(*shared_, *handles, 20s);
  done = true;
  // Joined before the ASSERT further down, which may leave the test early; destroying a thread
  // that is still joinable ends the whole program.
  device_thread.join();
  // The sound lasts 0.5 s and the last of the 50 frames is due at 1.96 s, so passing 1.9 takes a
  // clock that outlives the sound.
  EXPECT_GT(last, 1.9) << "the picture stopped where the sound ended";
  EXPECT_TRUE(shared_->eof);
  EXPECT_FALSE(shared_->has_audio) << "the clock did not move to the wall clock";
  EXPECT_GE(core::playback_clock_now(*shared_), last);

  // A seek hands the clock back to the sound.
  std::uint64_t serial = request_seek(*shared_, handles->commands, 0.2);
  ASSERT_TRUE(pipeline::first_frame_of(*handles, serial));
  for (int i = 0; i < 400 && !shared_->has_audio; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(shared_->has_audio);
}

TEST_F(Clips, AudioFillsTheRingAsStereoAtTheDeviceRate) {
  auto handles = open_media(clip("av.mp4"), shared_, core::AudioFormat{22050, 2}, 0);
  ASSERT_TRUE(handles) << handles.error().full();
  // Nothing plays the ring: it fills to about two seconds and stops there.
  std::size_t values = 0;
  for (int i = 0; i < 1000; ++i) {
    values = shared_->audio_state.with([](auto& a) { return a.ring.size(); });
    // Two seconds of two channels at 22050 Hz are 88200 values. Up to 8192 more are accepted
    // below. The rate differs from the clip's 44100 Hz, so the sound has to be resampled.
    if (values >= 4 * 22050) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(values, 4u * 22050u);
  EXPECT_LT(values, 4u * 22050u + 8192u);
  auto [pending, base] = shared_->audio_state.with([](auto& a) { return std::pair(a.rebase_pending, a.base_pos); });
  EXPECT_FALSE(pending);
  EXPECT_NEAR(base, 0.0, 0.05);
}

struct WhitelistCase {
  const char* url;
  const char* list;
};

TEST(ProtocolWhitelist, LocalFilesOnlyForALocalPath) {
  // A bare relative name and a file: address count as local too. The lists are compared as whole
  // strings, so their order matters as well.
  const WhitelistCase cases[] = {
      {"/tmp/clip.mp4", "http,https,tcp,tls,crypto,data,file"},
      {"clip.mp4", "http,https,tcp,tls,crypto,data,file"},
      {"file:/tmp/clip.mp4", "http,https,tcp,tls,crypto,data,file"},
      {"http://127.0.0.1:10300/api/stream/1", "http,https,tcp,tls,crypto,data"},
      {"https://example.org/a.m3u8", "http,https,tcp,tls,crypto,data"},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol_whitelist(c.url), c.list) << c.url;
}

TEST_F(Clips, APlaylistNamingAnotherProtocolFailsSayingWhich) {
  korvel_test::FixtureServer server;
  // Served over HTTP, a playlist may not reach local files.
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2.0,\nfile://" +
                         clip("video.mp4") + "\n#EXT-X-ENDLIST\n";
  server.on("GET", "/index.m3u8", korvel_test::FixtureResponse::text(playlist, "application/vnd.apple.mpegurl"));
  std::string url = server.base_url() + "/index.m3u8";
  auto opened = open_media(url, shared_, std::nullopt, 0);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "cannot open " + url);
  EXPECT_NE(opened.error().full().find("'file' not on whitelist"), std::string::npos) << opened.error().full();
}

TEST_F(Clips, PlaysHlsOverHttp) {
  fs::path dir = *dir_ / "hls";
  auto made = korvel_test::media::make_hls(dir, {.seconds = 3});
  ASSERT_EQ(made.status, 0) << made.err;
  korvel_test::FixtureServer server;
  server.fallback([dir](const korvel_test::FixtureRequest& request) {
    // Only the last part of the request path is used, so whatever folder the address names, the
    // playlist and segments come from dir.
    std::ifstream in(dir / fs::path(request.path).filename(), std::ios::binary);
    if (!in) return korvel_test::FixtureResponse::with_status(404);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return korvel_test::FixtureResponse::text(body, "application/octet-stream");
  });
  auto handles = open_media(server.base_url() + "/index.m3u8", shared_, device, 0);
  ASSERT_TRUE(handles) << handles.error().full();
  EXPECT_EQ(handles->codec, "h264");
  EXPECT_EQ(handles->width, 160u);
  EXPECT_NEAR(handles->duration, 3.0, 0.1);
  EXPECT_TRUE(handles->has_audio);
  // MPEG-TS starts its clock at 1.4 s; times count from the stream's start, as its duration does
  // and as the page's player and the subtitle tracks count them.
  auto first = pipeline::first_frame_of(*handles, 0);
  ASSERT_TRUE(first);
  EXPECT_NEAR(first->pts, 0.0, 0.045);
  std::uint64_t serial = request_seek(*shared_, handles->commands, 2.0);
  auto frame = pipeline::first_frame_of(*handles, serial);
  ASSERT_TRUE(frame);
  EXPECT_GE(frame->pts, 2.0 - 0.045);
  EXPECT_LT(frame->pts, 2.1);
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // The very first request, the one for the playlist, must already carry the player's user agent.
  EXPECT_EQ(requests.front().header("User-Agent").value_or(""), "Korvel/0.1");
}

}  // namespace
}  // namespace korvel_player::native::media
