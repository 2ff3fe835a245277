#include "player/native/audio/output.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "player/native/media/media.hpp"
#include "tests/player/native/media/pipeline_tools.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvel_player::native::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CallbackCase {
  const char* name;
  std::uint16_t channels;
  std::vector<float> ring;
  std::size_t buffer;  // float values the device asks for
  float volume;
  bool muted;
  bool paused;
  bool rebase_pending;
  std::vector<float> out;
  std::uint64_t frames_played;
  std::size_t ring_left;
  bool held = false;  // no picture shown yet
};

void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }

class Callback : public testing::TestWithParam<CallbackCase> {};

TEST_P(Callback, FillsTheDeviceBuffer) {
  const auto& c = GetParam();
  auto shared = core::make_shared_state(c.volume);
  shared->muted = c.muted;
  shared->paused = c.paused;
  shared->audio_state.with([&](core::AudioState& a) {
    a.ring.assign(c.ring.begin(), c.ring.end());
    a.rebase_pending = c.rebase_pending;
    a.held = c.held;
    a.frames_played = 10;
  });
  std::vector<float> out(c.buffer, 9.0f);
  audio_output_callback(*shared, c.channels, out);
  EXPECT_EQ(out, c.out);
  auto [played, left] = shared->audio_state.with([](auto& a) { return std::pair(a.frames_played, a.ring.size()); });
  EXPECT_EQ(played, 10 + c.frames_played);
  EXPECT_EQ(left, c.ring_left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Callback,
    testing::Values(
        CallbackCase{"stereo_with_gain", 2, {1, -1, 0.5f, 0.25f}, 4, 0.5f, false, false, false, {0.5f, -0.5f, 0.25f, 0.125f}, 2, 0},
        CallbackCase{"mono_hears_the_left", 1, {1, -1, 0.5f, 0.25f}, 2, 1, false, false, false, {1, 0.5f}, 2, 0},
        CallbackCase{"six_channels", 6, {1, 2}, 6, 1, false, false, false, {1, 2, 0, 0, 0, 0}, 1, 0},
        CallbackCase{"ring_runs_dry", 2, {1, 2}, 6, 1, false, false, false, {1, 2, 0, 0, 0, 0}, 1, 0},
        CallbackCase{"lone_value_waits", 2, {1, 2, 3}, 4, 1, false, false, false, {1, 2, 0, 0}, 1, 1},
        CallbackCase{"buffer_below_one_frame", 6, {1, 2}, 4, 1, false, false, false, {0, 0, 0, 0}, 0, 2},
        CallbackCase{"more_in_the_ring_than_asked", 2, {1, 2, 3, 4, 5, 6}, 4, 1, false, false, false, {1, 2, 3, 4}, 2, 2},
        CallbackCase{"muted_consumes_and_counts", 2, {1, 2, 3, 4}, 4, 1, true, false, false, {0, 0, 0, 0}, 2, 0},
        CallbackCase{"paused_holds", 2, {1, 2, 3, 4}, 4, 1, false, true, false, {0, 0, 0, 0}, 0, 4},
        CallbackCase{"silent_until_the_first_sound", 2, {1, 2, 3, 4}, 4, 1, false, false, true, {0, 0, 0, 0}, 0, 4},
        CallbackCase{"silent_until_the_first_picture", 2, {1, 2, 3, 4}, 4, 1, false, false, false, {0, 0, 0, 0}, 0, 4,
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// Held for a first picture that never comes, the sound starts after the limit all the same.
TEST(PlaybackClock, AHeldSoundStartsAtTheLimitWithoutAPicture) {
  auto shared = core::make_shared_state(1.0f);
  shared->has_audio = true;
  shared->audio_state.with([](core::AudioState& a) {
    a.rebase(0.0);
    a.rebase_pending = false;
    a.ring.assign(2 * 960, 0.1f);
  });
  std::vector<float> out(2 * 480);
  const auto t0 = core::Clock::now();
  audio_output_callback(*shared, 2, out, t0);
  audio_output_callback(*shared, 2, out, t0 + core::kAudioHoldLimit - 10ms);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_TRUE(core::audio_held(*shared));
  EXPECT_DOUBLE_EQ(core::playback_clock_now(*shared, t0 + core::kAudioHoldLimit), 0.0) << "the clock stands";
  audio_output_callback(*shared, 2, out, t0 + core::kAudioHoldLimit);
  EXPECT_FLOAT_EQ(out[0], 0.1f);
  EXPECT_FALSE(core::audio_held(*shared));
}

// Between two device buffers the clock moves with the time that passes, from the start of the
// buffer just handed to its end and never past it; it stands while the device gets silence.
TEST(PlaybackClock, MovesThroughTheLastBufferAndNeverPastIt) {
  auto shared = core::make_shared_state(1.0f);
  shared->has_audio = true;
  shared->audio_state.with([](core::AudioState& a) {
    a.sample_rate = 48000;
    a.rebase(10.0);
    a.rebase_pending = false;
    a.held = false;
    a.ring.assign(2 * 2048, 0.1f);
  });
  const auto t0 = core::Clock::now();
  const double buffer = 480.0 / 48000;  // 10 ms
  std::vector<float> out(2 * 480);
  auto clock_at = [&](std::chrono::microseconds dt) { return core::playback_clock_now(*shared, t0 + dt); };
  audio_output_callback(*shared, 2, out, t0);
  EXPECT_DOUBLE_EQ(clock_at(0us), 10.0);
  EXPECT_NEAR(clock_at(2500us), 10.0025, 1e-9);
  EXPECT_NEAR(clock_at(7500us), 10.0075, 1e-9);
  EXPECT_DOUBLE_EQ(clock_at(40ms), 10.0 + buffer) << "a late device: the clock waits at what it was handed";
  audio_output_callback(*shared, 2, out, t0 + 10ms);
  EXPECT_DOUBLE_EQ(clock_at(10ms), 10.0 + buffer);
  EXPECT_NEAR(clock_at(15ms), 10.0 + buffer + 0.005, 1e-9);
  // The ring runs dry part-way: the clock goes to the last frame handed and stands.
  shared->audio_state.with([](core::AudioState& a) { a.ring.assign(2 * 120, 0.1f); });
  audio_output_callback(*shared, 2, out, t0 + 20ms);
  EXPECT_DOUBLE_EQ(clock_at(30ms), 10.0 + buffer * 2 + 120.0 / 48000);
  audio_output_callback(*shared, 2, out, t0 + 30ms);
  EXPECT_DOUBLE_EQ(clock_at(100ms), 10.0 + buffer * 2 + 120.0 / 48000);
  // Paused: silence, and the clock holds.
  shared->audio_state.with([](core::AudioState& a) { a.ring.assign(2 * 2048, 0.1f); });
  shared->paused = true;
  audio_output_callback(*shared, 2, out, t0 + 40ms);
  EXPECT_DOUBLE_EQ(clock_at(40ms), clock_at(1s));
}

// The real device, through the drivers the tests use, takes buffers of about 10 ms.
TEST(StartAudioOutput, AsksForBuffersOfAboutTenMilliseconds) {
  fs::path dir = korvel_test::make_temp_dir("korvel-audio-");
  for (const char* name : {"dummy", "disk"}) {
    SCOPED_TRACE(name);
    korvel_test::ScopedEnv driver("SDL_AUDIODRIVER", name);
    korvel_test::ScopedEnv out("SDL_DISKAUDIOFILE", (dir / "out.raw").string());
    auto output = start_audio_output(core::make_shared_state(1.0f));
    ASSERT_TRUE(output) << output.error().full();
    double ms = 1000.0 * output->buffer_frames() / output->format().sample_rate;
    EXPECT_GE(ms, 5.0);
    EXPECT_LE(ms, 20.0);
  }
  fs::remove_all(dir);
  EXPECT_EQ(buffer_frames_for(48000), 512);
  EXPECT_EQ(buffer_frames_for(44100), 512);
  EXPECT_EQ(buffer_frames_for(96000), 1024);
}

TEST(SixteenBit, ConvertsWithClampAndTruncation) {
  struct Case {
    float in;
    std::int16_t s16;
    std::uint16_t u16;
  };
  const Case cases[] = {
      {0.0f, 0, 32767},        {1.0f, 32767, 65535},   {-1.0f, -32767, 0},    {2.0f, 32767, 65535},
      {-3.0f, -32767, 0},      {0.5f, 16383, 49151},   {-0.5f, -16383, 16383},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_s16(c.in), c.s16) << c.in;
    EXPECT_EQ(to_u16(c.in), c.u16) << c.in;
  }
}

// The disk driver writes what would be played to a file, as raw device samples.
class DiskDevice : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvel_test::make_temp_dir("korvel-audio-");
    auto made = korvel_test::pipeline::make_clip(dir_ / "tone.mp4",
                                                 {.video_seconds = 2, .audio_seconds = 2, .tone = 1000});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Played {
    std::vector<float> samples;  // interleaved, device channels
    core::AudioFormat format;
    double clock_before_pause = 0;
    double clock_after_pause = 0;
    std::uint64_t frames_played = 0;
  };

  // Plays the tone for about a second through the whole pipeline, then pauses for a while.
  Played play(float volume, bool muted) {
    Played result;
    fs::path file = dir_ / "out.raw";
    korvel_test::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    korvel_test::ScopedEnv out("SDL_DISKAUDIOFILE", file.string());
    auto shared = core::make_shared_state(volume);
    korvel_test::pipeline::Stopper stopper{shared};
    shared->muted = muted;
    core::release_audio_hold(*shared);  // no picture is shown here
    auto output = start_audio_output(shared);
    EXPECT_TRUE(output) << output.error().full();
    if (!output) return result;
    result.format = output->format();
    shared->audio_state.with([&](core::AudioState& a) { a.sample_rate = result.format.sample_rate; });
    auto handles = media::open_media((dir_ / "tone.mp4").string(), shared, result.format, 0);
    EXPECT_TRUE(handles) << handles.error().full();
    if (!handles) return result;
    for (int i = 0; i < 400 && core::playback_clock_now(*shared) < 1.0; ++i) {
      handles->frames.try_recv();  // the picture is not looked at here
      std::this_thread::sleep_for(10ms);
    }
    shared->paused = true;
    std::this_thread::sleep_for(100ms);  // the buffer being played when the pause came
    result.clock_before_pause = core::playback_clock_now(*shared);
    std::this_thread::sleep_for(300ms);
    result.clock_after_pause = core::playback_clock_now(*shared);
    result.frames_played = shared->audio_state.with([](auto& a) { return a.frames_played; });
    output = korvel_core::fail("released");  // closes the device and its file
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    result.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(result.samples.data(), bytes.data(), result.samples.size() * sizeof(float));
    return result;
  }

  // Root mean square of the left channel over the part where the tone plays.
  static double tone_rms(const Played& p) {
    const std::size_t c = p.format.channels;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + c <= p.samples.size(); i += c) {
      if (p.samples[i] == 0.0f) continue;  // silence before the first sound and during the pause
      sum += double(p.samples[i]) * p.samples[i];
      ++n;
    }
    return n == 0 ? 0 : std::sqrt(sum / n);
  }

  fs::path dir_;
};

TEST_F(DiskDevice, HalfTheVolumeHalvesTheLevel) {
  Played full = play(1.0f, false);
  Played half = play(0.5f, false);
  ASSERT_EQ(full.format.channels, 2);
  double full_rms = tone_rms(full);
  double half_rms = tone_rms(half);
  // The CLI's tone is a mono sine at 1/8 of full scale (RMS 0.125 / sqrt 2); spread to stereo it
  // plays at -3 dB on each side.
  EXPECT_NEAR(full_rms, 0.125 / 2, 0.005);
  EXPECT_NEAR(half_rms / full_rms, 0.5, 0.02);
  EXPECT_GT(full.frames_played, full.format.sample_rate * 9 / 10);
}

TEST_F(DiskDevice, MutedIsSilentWhileTheClockAdvances) {
  Played muted = play(1.0f, true);
  ASSERT_FALSE(muted.samples.empty());
  EXPECT_EQ(tone_rms(muted), 0.0);
  EXPECT_GE(muted.clock_before_pause, 1.0);
}

TEST_F(DiskDevice, PausedTheClockStandsStill) {
  Played p = play(1.0f, false);
  EXPECT_GE(p.clock_before_pause, 1.0);
  EXPECT_DOUBLE_EQ(p.clock_after_pause, p.clock_before_pause);
}

TEST(StartAudioOutput, NoDriverMeansNoDevice) {
  korvel_test::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  auto output = start_audio_output(core::make_shared_state(1.0f));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "no audio output device");
}

}  // namespace
}  // namespace korvel_player::native::audio
