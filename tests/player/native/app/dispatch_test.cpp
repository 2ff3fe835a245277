// Commands carried out on the loop's thread: the seek clamp and serial, pause and the clock,
// volume, toggles, frame generation choices, and quit.
#include <gtest/gtest.h>

#include <vector>

#include "player/native/app/dispatch.hpp"

namespace korvel_player::native::app {
namespace {

namespace c = ipc::cmd;
using core::Clock;
using namespace std::chrono_literals;

// Drives dispatch_command by hand: time stands still until a test moves now, and what would go to
// the demuxer is recorded instead. The callbacks capture this, so a Fixture must stay where it was
// built; a copy would keep writing into the first one.
struct Fixture {
  core::EventLoop loop;
  PlayerApp app;
  std::vector<core::DemuxCommand> demux;
  int discarded = 0;
  Clock::time_point now = Clock::time_point() + 1000s;

  explicit Fixture(double duration = 1440) {
    PlayerOptions options;
    options.url = "file:///x";
    app = make_player_app(options, core::make_shared_state(1.0f), now);
    app.shared->duration = duration;
    // Reads the member at each call, so f.now += 2s takes effect from the next command on.
    app.now = [this] { return now; };
    app.media.send_demux = [this](core::DemuxCommand c) { demux.push_back(c); };
    app.media.discard_frames = [this] { ++discarded; };
  }
  void run(const ipc::PlayerCommand& command) { dispatch_command(app, loop, command); }
};

// The upper limit lies half a second before the end and applies to durations above 1 s: 2000 in
// 1440 s becomes 1439.5, and 5 in 1.2 s becomes 0.7. With 1.0, 0.8 or 0 the target 5 passes
// unchanged. Negative targets and NaN become 0 whatever the duration.
TEST(Seeking, TargetsAreClampedToTheStream) {
  struct Case {
    double duration, target, expected;
  };
  const Case cases[] = {
      {1440, 2000, 1439.5}, {1440, -3, 0}, {1440, 754.12, 754.12}, {0.8, 5, 5}, {0, 5, 5},
      {0, -1, 0},           {1.2, 5, 0.7}, {1.0, 5, 5},            {1440, std::nan(""), 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << t.duration << " " << t.target);
    // A new fixture for each row, so the seek's serial is 1 every time.
    Fixture f(t.duration);
    f.run(c::SeekTo{t.target});
    ASSERT_EQ(f.demux.size(), 1u);
    EXPECT_EQ(f.demux[0], core::DemuxCommand(core::DemuxSeek{t.expected, 1}));
    // The clock must read the clamped target, not the one asked for. It has not been started, so
    // the comparison can be exact.
    EXPECT_EQ(core::playback_clock_now(*f.app.shared, f.now), t.expected);
  }
}

TEST(Seeking, ASeekResetsTheClockRingAndEndAndCountsItsSerial) {
  Fixture f;
  // Leftovers of earlier playback, each set to a value the seek has to replace, so that a field it
  // skips shows up below.
  f.app.shared->audio_state.with([](core::AudioState& a) {
    a.ring.assign(100, 0.5f);
    a.frames_played = 4800;
    a.base_pos = 10;
    a.rebase_pending = false;
  });
  f.app.shared->eof = true;
  f.app.clock_started = true;
  // Relative seeks count from the clock: 100 + 5 gives 105, then 105 - 10 gives 95. Had the second
  // between them counted, the next target would be 96.
  core::set_clock_base(*f.app.shared, 100);
  f.run(c::Seek{+5});
  f.now += 1s;
  f.run(c::Seek{-10});
  EXPECT_EQ(f.app.shared->seek_serial, 2u);
  ASSERT_EQ(f.demux.size(), 2u);
  EXPECT_EQ(f.demux[0], core::DemuxCommand(core::DemuxSeek{105, 1}));
  EXPECT_EQ(f.demux[1], core::DemuxCommand(core::DemuxSeek{95, 2}));  // the clock stands still after a seek
  // Frames decoded before a seek belong to the old position, so both seeks have to discard them,
  // not just the last.
  EXPECT_EQ(f.discarded, 2);
  EXPECT_EQ(f.app.last_seek, f.now);
  EXPECT_FALSE(f.app.clock_started);
  EXPECT_FALSE(f.app.shared->eof);
  auto audio = f.app.shared->audio_state.copy();
  EXPECT_TRUE(audio.ring.empty());
  EXPECT_EQ(audio.frames_played, 0u);
  // The sound's base moves to the last target, and the pending flag is raised again after being
  // cleared above.
  EXPECT_EQ(audio.base_pos, 95);
  EXPECT_TRUE(audio.rebase_pending);
}

TEST(Commands, PauseRunsTheClockOnlyOnceAFrameIsShown) {
  Fixture f;
  core::set_clock_base(*f.app.shared, 10);
  f.app.clock_started = true;
  // Written straight to the shared state, without a command, so the Toggle below is what sets the
  // clock going.
  f.app.shared->paused = true;
  f.run(c::Toggle{});
  EXPECT_FALSE(f.app.shared->paused);
  f.now += 2s;
  EXPECT_EQ(core::playback_clock_now(*f.app.shared, f.now), 12);
  f.run(c::Pause{true});
  f.now += 2s;
  EXPECT_EQ(core::playback_clock_now(*f.app.shared, f.now), 12);
  // Stands for the time before a picture is up: unpausing clears the flag, yet the clock stays at
  // 12 through the next two seconds.
  f.app.clock_started = false;
  f.run(c::Pause{false});
  EXPECT_FALSE(f.app.shared->paused);
  f.now += 2s;
  EXPECT_EQ(core::playback_clock_now(*f.app.shared, f.now), 12);  // waits for the first frame
}

// A repeated unpause must not restart the count or drop time already played: 10 + 3 + 2 reads 15,
// and one more second reads 16.
TEST(Commands, PlayWhilePlayingLeavesTheClockRunning) {
  Fixture f;
  core::set_clock_base(*f.app.shared, 10);
  f.app.clock_started = true;
  f.run(c::Pause{false});
  f.now += 3s;
  // "play" and "pause false" again, while the clock already runs.
  f.run(c::Pause{false});
  f.now += 2s;
  f.run(c::Pause{false});
  EXPECT_FALSE(f.app.shared->paused);
  EXPECT_EQ(core::playback_clock_now(*f.app.shared, f.now), 15);
  f.now += 1s;
  EXPECT_EQ(core::playback_clock_now(*f.app.shared, f.now), 16);
}

TEST(Commands, VolumeMuteWindowAndProfile) {
  Fixture f;
  // Volume is held to the range 0 to 1, so 1.7 is kept as 1 and -0.2 as 0.
  const std::pair<float, float> volumes[] = {{0.5f, 0.5f}, {1.7f, 1.0f}, {-0.2f, 0.0f}};
  for (auto [given, kept] : volumes) {
    f.run(c::Volume{given});
    EXPECT_EQ(f.app.shared->volume, kept);
  }
  f.run(c::Mute{});
  EXPECT_TRUE(f.app.shared->muted);
  f.run(c::Mute{});
  EXPECT_FALSE(f.app.shared->muted);
  // Without a value the command flips the state; with one it sets it. Repeating the value already
  // in force therefore changes nothing, here and for Fullscreen{true} below.
  f.run(c::Mute{false});
  EXPECT_FALSE(f.app.shared->muted);
  f.run(c::Fullscreen{});
  EXPECT_TRUE(f.app.fullscreen);
  f.run(c::Fullscreen{true});
  EXPECT_TRUE(f.app.fullscreen);
  f.run(c::Pip{});
  EXPECT_TRUE(f.app.pip);
  f.run(c::Pip{false});
  EXPECT_FALSE(f.app.pip);
  f.run(c::Profile{"off"});
  EXPECT_EQ(f.app.current_profile, "off");
  // Choosing "off" leaves last_profile alone, so the profile used before it is still known.
  EXPECT_EQ(f.app.last_profile, "balanced");
  f.run(c::Profile{"quality"});
  EXPECT_EQ(f.app.current_profile, "quality");
  EXPECT_EQ(f.app.last_profile, "quality");
}

// The command holds an optional switch, engine and multiplier, in that order. Naming an engine or
// a multiplier turns generation on even beside false. Multipliers are held to 2 and 3, so 5
// becomes 3 and 0 becomes 2. An empty command leaves generation on where it was on.
TEST(Commands, FramegenChoices) {
  struct Case {
    bool on_before;
    std::uint32_t mult_before;
    c::Framegen command;
    bool on_after;
    std::uint32_t mult_after;
  };
  const Case cases[] = {
      {false, 2, {true, {}, {}}, true, 2},
      {true, 3, {false, {}, {}}, false, 3},
      {false, 2, {false, {}, 3}, true, 3},  // the multiplier wins
      {false, 2, {{}, {}, 5}, true, 3},
      {false, 3, {{}, {}, 0}, true, 2},
      {false, 2, {false, "rife", {}}, true, 2},
      {true, 2, {}, true, 2},
  };
  for (const auto& t : cases) {
    Fixture f;
    f.app.framegen_enabled = t.on_before;
    f.app.fg_mult = t.mult_before;
    // A job under way and an error count from before: each command in the table must clear both,
    // also when it changes no setting.
    f.app.framegen.in_flight = true;
    f.app.framegen.errors = 3;
    f.run(t.command);
    EXPECT_EQ(f.app.framegen_enabled, t.on_after);
    EXPECT_EQ(f.app.fg_mult, t.mult_after);
    EXPECT_FALSE(f.app.framegen.in_flight);
    EXPECT_EQ(f.app.framegen.errors, 0u);
    // A worker is held exactly while generation is on.
    EXPECT_EQ(static_cast<bool>(f.app.framegen.worker), t.on_after);
  }
}

// A worker that counts the handles alive.
struct CountedWorker final : framegen::FramegenWorker {
  static inline int alive = 0;
  CountedWorker() { ++alive; }
  ~CountedWorker() override { --alive; }
  // Jobs are accepted but poll_result yields nothing, so the worker's lifetime is all that this
  // type exercises.
  bool submit_job(std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::uint32_t, std::uint32_t, float,
                  double) override {
    return true;
  }
  std::optional<framegen::RifeResult> poll_result() override { return std::nullopt; }
  bool failed() const override { return false; }
  std::optional<std::string> status_message() const override { return std::nullopt; }
  void adapt_inference_cap(std::uint64_t, std::uint64_t) override {}
  std::string model_status_text() const override { return {}; }
};

// Switching frame generation off lets its worker go right then, not at the player's end: toggles
// leave nothing behind.
TEST(Commands, SwitchingFramegenOffReleasesItsWorker) {
  Fixture f;
  f.app.spawn_worker = [] { return std::make_unique<CountedWorker>(); };
  for (int i = 0; i < 300; ++i) {
    f.run(c::Framegen{true, {}, {}});
    // Exactly one, so a second worker spawned beside the first would fail as well. The assertions
    // stop at the first bad round and print its number.
    ASSERT_EQ(CountedWorker::alive, 1) << i;
    f.run(c::Framegen{false, {}, {}});
    ASSERT_EQ(CountedWorker::alive, 0) << i;
  }
}

// One DemuxStop must go out besides the two flags, since the demuxer is told through its own
// command.
TEST(Commands, QuitStopsTheMediaAndTheLoop) {
  Fixture f;
  f.run(c::Quit{});
  EXPECT_TRUE(f.app.shared->stopping);
  EXPECT_TRUE(f.loop.exiting());
  ASSERT_EQ(f.demux.size(), 1u);
  EXPECT_EQ(f.demux[0], core::DemuxCommand(core::DemuxStop{}));
}

}  // namespace
}  // namespace korvel_player::native::app
