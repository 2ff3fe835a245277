// The per-redraw interpolation step against a fake worker: slots and phases, the scene-cut gate,
// results that are due, early or late, failures, draining, and the status line.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include <fmt/format.h>

#include "player/native/framegen/schedule.hpp"

namespace korvel_player::native::framegen {
namespace {

struct Job {
  std::uint32_t width, height;
  float timestep;
  double pts;
  std::size_t a_bytes, b_bytes;
};

struct FakeWorker final : FramegenWorker {
  std::vector<Job>* jobs;
  std::deque<RifeResult>* results;
  std::vector<std::pair<std::uint64_t, std::uint64_t>>* adapted;
  bool refuse = false;
  bool broken = false;
  std::optional<std::string> message;
  bool submit_job(std::vector<std::uint8_t> a, std::vector<std::uint8_t> b, std::uint32_t w, std::uint32_t h,
                  float timestep, double pts) override {
    if (refuse) return false;
    jobs->push_back({w, h, timestep, pts, a.size(), b.size()});
    return true;
  }
  std::optional<RifeResult> poll_result() override {
    if (results->empty()) return std::nullopt;
    RifeResult r = std::move(results->front());
    results->pop_front();
    return r;
  }
  bool failed() const override { return broken; }
  std::optional<std::string> status_message() const override { return message; }
  void adapt_inference_cap(std::uint64_t ms, std::uint64_t budget) override { adapted->emplace_back(ms, budget); }
  std::string model_status_text() const override { return "RIFE: модель найдена"; }
};

struct Fixture {
  FramegenState state;
  std::vector<Job> jobs;
  std::deque<RifeResult> results;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> adapted;
  std::vector<double> shown;  // pts of the interpolated frames shown
  FakeWorker* worker;
  std::vector<std::uint8_t> a = std::vector<std::uint8_t>(4 * 8, 0);
  std::vector<std::uint8_t> b = std::vector<std::uint8_t>(4 * 8, 0);
  StepInput in;

  // Frame A at `shown_pts` on screen, B `interval` later waiting.
  explicit Fixture(double shown_pts = 12.0, double interval = 1.0 / 24, std::uint32_t mult = 2) {
    auto w = std::make_unique<FakeWorker>();
    w->jobs = &jobs;
    w->results = &results;
    w->adapted = &adapted;
    worker = w.get();
    state.worker = std::move(w);
    in.enabled = true;
    in.mult = mult;
    in.clock_started = true;
    in.serial = 1;
    in.pair.last_shown_pts = shown_pts;
    in.pair.last_frame_pixels = a;
    in.pair.pending_frame = RealPair::Next{b, 2, 4, shown_pts + interval, 1};
  }
  int step(double t) {
    in.t = t;
    in.pair.last_frame_pixels = a;
    if (in.pair.pending_frame) in.pair.pending_frame->pixels = b;
    return framegen_step(state, in, [this](const RifeResult& r) {
      shown.push_back(r.pts);
      return r.width == 2;  // another size than the video is not shown
    });
  }
  // `n` pairs of real frames in a row, each with a job whose result is a failure of `ms`.
  void fail_jobs(int n, std::uint64_t ms) {
    for (int i = 0; i < n; ++i) {
      in.pair.last_shown_pts = 12.0 + i * 0.04;
      in.pair.pending_frame->pts = in.pair.last_shown_pts + 0.04;
      state.new_real_frame();
      step(in.pair.last_shown_pts + 0.002);
      EXPECT_TRUE(state.in_flight) << i;
      RifeResult failed = result(0, ms);
      failed.pixels.clear();
      failed.error = "inference failed";
      results.push_back(failed);
      step(in.pair.last_shown_pts + 0.003);
    }
  }
  static RifeResult result(double pts, std::uint64_t ms = 9) {
    RifeResult r;
    r.pts = pts;
    r.infer_ms = ms;
    r.width = 2;
    r.height = 4;
    r.pixels.assign(32, 1);
    return r;
  }
};

TEST(FramegenSchedule, At24FpsTheFirstSlotIsAskedForEarlyInTheInterval) {
  Fixture f;
  f.step(12.005);
  ASSERT_EQ(f.jobs.size(), 1u);
  EXPECT_EQ(f.jobs[0].timestep, 0.5f);
  EXPECT_NEAR(f.jobs[0].pts, 12.0 + 1.0 / 48, 1e-12);
  EXPECT_EQ(f.jobs[0].width, 2u);
  EXPECT_EQ(f.jobs[0].height, 4u);
  EXPECT_EQ(f.jobs[0].a_bytes, 32u);
  EXPECT_EQ(f.state.last_slot, 1);
  EXPECT_TRUE(f.state.in_flight);
  EXPECT_EQ(f.state.budget_ms, 20u);  // 41.67 ms / 2, truncated
  f.step(12.006);
  EXPECT_EQ(f.jobs.size(), 1u) << "one job in flight at most";
}

TEST(FramegenSchedule, ASlotTooCloseToItsTimeIsSkippedAndNoneIsAskedForAtTheNextFrame) {
  Fixture f;
  f.step(12.020);  // phase 0.48: past 0.425 for the first slot
  EXPECT_TRUE(f.jobs.empty());
  // The rest of the interval: the next slot would be frame B itself.
  for (double phase : {0.5, 0.6, 0.9, 0.99}) f.step(12.0 + phase / 24);
  EXPECT_TRUE(f.jobs.empty());
  EXPECT_EQ(f.state.last_slot, -1);
}

TEST(FramegenSchedule, TwoInBetweenSlotsAtTimesThree) {
  const double interval = 0.05;
  struct Case {
    double phase;
    std::optional<float> timestep;
  };
  const Case cases[] = {
      {0.1, 1.0f / 3}, {0.2833, 1.0f / 3}, {0.29, {}}, {0.5, 2.0f / 3}, {0.6166, 2.0f / 3}, {0.62, {}}, {0.7, {}},
      {0.9, {}},       {0.96, {}},         {0.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    Fixture f(12.0, interval, 3);
    f.step(12.0 + c.phase * interval);
    if (c.timestep) {
      ASSERT_EQ(f.jobs.size(), 1u);
      EXPECT_NEAR(f.jobs[0].timestep, *c.timestep, 1e-6);
      EXPECT_NEAR(f.jobs[0].pts, 12.0 + *c.timestep * interval, 1e-6);
    } else {
      EXPECT_TRUE(f.jobs.empty());
    }
  }
}

// A worker whose results are ready the moment a job is queued: what the schedule alone lets
// through, taken by the next redraw.
struct InstantWorker final : FramegenWorker {
  std::deque<RifeResult> results;
  bool submit_job(std::vector<std::uint8_t> a, std::vector<std::uint8_t>, std::uint32_t w, std::uint32_t h, float,
                  double pts) override {
    RifeResult r;
    r.pixels = std::move(a);
    r.pts = pts;
    r.width = w;
    r.height = h;
    results.push_back(std::move(r));
    return true;
  }
  std::optional<RifeResult> poll_result() override {
    if (results.empty()) return std::nullopt;
    RifeResult r = std::move(results.front());
    results.pop_front();
    return r;
  }
  bool failed() const override { return false; }
  std::optional<std::string> status_message() const override { return std::nullopt; }
  void adapt_inference_cap(std::uint64_t, std::uint64_t) override {}
  std::string model_status_text() const override { return {}; }
};

struct Playback {
  double in_between_per_second = 0;
  std::uint64_t late = 0;
  bool in_order = true;  // every shown frame lies strictly between the two real frames around it
};

// A 24 fps clip played for 20 s with redraws every `redraw_ms`: each redraw shows the latest due
// real frame (within 4 ms of the clock) and then runs the step, as the player's redraw does.
Playback play_24fps(std::uint32_t mult, double redraw_ms) {
  const double seconds = 20, frame = 1.0 / 24;
  FramegenState state;
  state.worker = std::make_unique<InstantWorker>();
  const std::vector<std::uint8_t> pixels(2 * 4 * 4, 9);
  Playback out;
  int shown = 0, next = 1;
  double last_shown = 0, last_presented = 0;
  for (int redraw = 0; redraw * redraw_ms / 1000 < seconds; ++redraw) {
    const double t = redraw * redraw_ms / 1000;
    while (next * frame <= t + 0.004) {
      last_shown = last_presented = next++ * frame;
      state.new_real_frame();
    }
    StepInput in{true, mult, false, true, t, 1, {pixels, last_shown, RealPair::Next{pixels, 2, 4, next * frame, 1}}};
    shown += framegen_step(state, in, [&](const RifeResult& r) {
      if (!(r.pts > last_presented && r.pts < next * frame)) out.in_order = false;
      last_presented = r.pts;
      return true;
    });
  }
  out.in_between_per_second = shown / seconds;
  out.late = state.late_frames;
  return out;
}

// x2 doubles the clip's rate when the redraws leave room (one in-between frame in every interval
// at 12 ms redraws) and wastes no job. x3 fits only part of its second slot in time: a result is
// taken one redraw after its job, so a second slot asked for just within its margin can arrive
// with the next real frame and is then dropped as late.
TEST(FramegenSchedule, InBetweenFramesPerSecondOfA24FpsClip) {
  struct Case {
    std::uint32_t mult;
    double redraw_ms;
    double at_least;  // in-between frames per second
  };
  for (auto c : {Case{2, 12, 24}, Case{2, 20, 20}, Case{3, 12, 26.5}, Case{3, 20, 18}}) {
    SCOPED_TRACE(testing::Message() << "x" << c.mult << " at " << c.redraw_ms << " ms");
    Playback p = play_24fps(c.mult, c.redraw_ms);
    RecordProperty(fmt::format("x{}_{}ms", c.mult, c.redraw_ms), fmt::format("{:.2f}", p.in_between_per_second));
    EXPECT_GE(p.in_between_per_second, c.at_least - 0.05);
    EXPECT_LE(p.in_between_per_second, 24.0 * (c.mult - 1) + 0.05);
    if (c.mult == 2) EXPECT_EQ(p.late, 0u);
    EXPECT_TRUE(p.in_order) << "a frame at or past the next real frame's time was shown";
  }
}

TEST(FramegenSchedule, NoJobForSlowVideoScenecutsOrAStaleFrame) {
  {
    Fixture f(12.0, 0.15);  // about 6.7 frames per second
    for (double t = 12.0; t < 12.15; t += 0.005) f.step(t);
    EXPECT_TRUE(f.jobs.empty());
  }
  {
    Fixture f;
    std::fill(f.b.begin(), f.b.end(), 77);  // luma difference 77 / 255 = 0.30
    f.step(12.005);
    EXPECT_TRUE(f.jobs.empty());
    std::fill(f.b.begin(), f.b.end(), 70);  // 0.27: close enough to blend
    f.step(12.006);
    EXPECT_EQ(f.jobs.size(), 1u);
  }
  {
    Fixture f;
    f.in.serial = 2;  // a seek happened: the waiting frame is of the old serial
    f.step(12.005);
    EXPECT_TRUE(f.jobs.empty());
  }
  {
    Fixture f;
    f.worker->refuse = true;
    f.step(12.005);
    EXPECT_FALSE(f.state.in_flight);
    EXPECT_EQ(f.state.last_slot, -1);
    f.worker->refuse = false;
    f.step(12.006);  // tried again
    EXPECT_EQ(f.jobs.size(), 1u);
  }
}

TEST(FramegenSchedule, ResultsAreShownWhenDueHeldWhenEarlyAndDroppedWhenLate) {
  {
    Fixture f(12.48, 0.04);
    f.step(12.485);
    f.results.push_back(Fixture::result(12.50, 14));
    EXPECT_EQ(f.step(12.495), 1);  // within 10 ms of its time
    EXPECT_EQ(f.shown, std::vector<double>{12.50});
    EXPECT_EQ(f.state.frames_shown, 1u);
    EXPECT_EQ(f.state.last_infer_ms, 14u);
    // The budget: 40 ms (just short of it in floating point) over two slots, truncated.
    EXPECT_EQ(f.adapted, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{14, 19}}));
  }
  {
    Fixture f(12.48, 0.04);
    f.step(12.485);
    f.results.push_back(Fixture::result(12.50));
    f.step(12.486);
    EXPECT_TRUE(f.shown.empty());
    ASSERT_TRUE(f.state.pending);
    EXPECT_TRUE(f.jobs.size() == 1u) << "no new job in the redraw that took a result";
    EXPECT_EQ(f.step(12.487), 0);  // held...
    EXPECT_EQ(f.step(12.4899), 0);
    EXPECT_TRUE(f.shown.empty());
    EXPECT_EQ(f.step(12.4901), 1);  // ...until 10 ms before its time
    EXPECT_EQ(f.shown, std::vector<double>{12.50});
    EXPECT_FALSE(f.state.pending);
  }
  {
    Fixture f(12.48, 0.04);
    f.step(12.485);
    f.in.pair.last_shown_pts = 12.52;  // a newer real frame came first
    f.results.push_back(Fixture::result(12.50));
    f.step(12.521);
    EXPECT_EQ(f.state.late_frames, 1u);
    EXPECT_TRUE(f.shown.empty());
  }
  {
    Fixture f(12.48, 0.04);
    f.step(12.485);
    f.results.push_back(Fixture::result(12.50));
    f.step(12.486);
    ASSERT_TRUE(f.state.pending);
    f.in.pair.last_shown_pts = 12.50;  // overtaken while held: released, not late
    f.step(12.501);
    EXPECT_FALSE(f.state.pending);
    EXPECT_EQ(f.state.late_frames, 0u);
    EXPECT_TRUE(f.shown.empty());
  }
  {
    Fixture f(12.48, 0.04);
    f.step(12.485);
    RifeResult wrong = Fixture::result(12.50);
    wrong.width = 3;
    f.results.push_back(wrong);
    EXPECT_EQ(f.step(12.499), 0);  // shown is refused: not counted
    EXPECT_EQ(f.state.frames_shown, 0u);
  }
}

TEST(FramegenSchedule, ThreeFailuresStopItUntilTheNextCommand) {
  Fixture f;
  f.fail_jobs(3, 11);
  EXPECT_EQ(f.state.errors, 3u);
  EXPECT_FALSE(framegen_active(f.state, true));
  EXPECT_EQ(framegen_status_text(f.state, true, 2), "RIFE · 11 мс/кадр · ×2 · пропущено 0");
  f.state.new_real_frame();
  f.results.push_back(Fixture::result(13));
  f.step(12.2);
  EXPECT_TRUE(f.results.empty()) << "drained";
  EXPECT_EQ(f.jobs.size(), 3u);
  f.state.reset();
  EXPECT_TRUE(framegen_active(f.state, true));
}

// Failures that took no measurable time are results all the same: the line shows their figures,
// not the model's presence.
TEST(FramegenSchedule, FailuresAtZeroMillisecondsStillGiveAResultLine) {
  Fixture f;
  EXPECT_EQ(framegen_status_text(f.state, true, 2), "RIFE: модель найдена");
  f.fail_jobs(3, 0);
  EXPECT_EQ(f.state.errors, 3u);
  EXPECT_EQ(framegen_status_text(f.state, true, 2), "RIFE · 0 мс/кадр · ×2 · пропущено 0");
}

TEST(FramegenSchedule, PausingDrainsWhatIsPendingAndWhatArrives) {
  Fixture f(12.48, 0.04);
  f.step(12.485);
  f.results.push_back(Fixture::result(12.50));
  f.step(12.486);
  ASSERT_TRUE(f.state.pending);
  f.in.paused = true;
  f.results.push_back(Fixture::result(12.51));
  f.step(12.499);
  EXPECT_FALSE(f.state.pending);
  EXPECT_FALSE(f.state.in_flight);
  EXPECT_TRUE(f.results.empty());
  EXPECT_TRUE(f.shown.empty());
  // The same while the clock waits for its first frame after a seek, or when switched off.
  Fixture g;
  g.in.clock_started = false;
  g.step(12.005);
  EXPECT_TRUE(g.jobs.empty());
  g.in.clock_started = true;
  g.in.enabled = false;
  g.step(12.005);
  EXPECT_TRUE(g.jobs.empty());
}

TEST(FramegenSchedule, TheStatusLine) {
  Fixture f;
  EXPECT_EQ(framegen_status_text(f.state, false, 2), "выключено · кадры не генерируются");
  EXPECT_EQ(framegen_status_text(f.state, true, 2), "RIFE: модель найдена");
  f.state.last_infer_ms = 23;
  f.state.late_frames = 4;
  EXPECT_EQ(framegen_status_text(f.state, true, 3), "RIFE · 23 мс/кадр · ×3 · пропущено 4");
  f.worker->broken = true;
  EXPECT_EQ(framegen_status_text(f.state, true, 2), "RIFE: не удалось загрузить модель");
  f.worker->message = "нет моделей";
  EXPECT_EQ(framegen_status_text(f.state, true, 2), "RIFE: нет моделей");
  EXPECT_FALSE(framegen_active(f.state, true));
  FramegenState none;
  EXPECT_EQ(framegen_status_text(none, true, 2), "запуск…");
  EXPECT_FALSE(framegen_active(none, true));
}

TEST(SceneChange, TheMetricOfTwoPictures) {
  std::vector<std::uint8_t> black(4 * 100, 0), white(4 * 100, 255), other(4 * 99, 0), tiny(3, 0);
  EXPECT_EQ(scene_change_metric(black, black), 0.0f);
  EXPECT_EQ(scene_change_metric(black, white), 1.0f);
  EXPECT_EQ(scene_change_metric(black, other), 1.0f);
  EXPECT_EQ(scene_change_metric({}, {}), 1.0f);
  EXPECT_EQ(scene_change_metric(tiny, tiny), 0.0f);
  // A large picture is sampled: every b-th pixel with b = bytes / 16384.
  std::vector<std::uint8_t> big(4 * 65536, 0), half = big;
  for (std::size_t px = 0; px < 65536; px += 32) std::fill_n(half.begin() + px * 4, 4, 255);  // b = 16: every other sample
  EXPECT_EQ(scene_change_metric(big, half), 127.0f / 255.0f);  // the mean is a whole number of steps
}

}  // namespace
}  // namespace korvel_player::native::framegen
