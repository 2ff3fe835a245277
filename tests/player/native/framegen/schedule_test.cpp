// The per-redraw interpolation step against a fake worker: slots and phases, the scene-cut gate,
// results that are due, early or late, failures, draining, and the status line.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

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

TEST(FramegenSchedule, ASlotTooCloseToItsTimeIsSkippedForTheNext) {
  Fixture f;
  f.step(12.020);  // phase 0.48: past 0.425 for the first slot
  EXPECT_TRUE(f.jobs.empty());
  f.step(12.0 + 0.04167 * 0.93);  // phase 0.93: past 0.925
  EXPECT_TRUE(f.jobs.empty());
  f.step(12.0 + 0.04167 * 0.6);
  ASSERT_EQ(f.jobs.size(), 1u);
  EXPECT_EQ(f.jobs[0].timestep, 0.98f);
  EXPECT_NEAR(f.jobs[0].pts, 12.0 + 1.0 / 24, 1e-12);  // the next real frame's time
  EXPECT_EQ(f.state.last_slot, 2);
}

TEST(FramegenSchedule, ThreeSlotsAtTimesThree) {
  const double interval = 0.05;
  struct Case {
    double phase;
    std::optional<float> timestep;
  };
  const Case cases[] = {
      {0.1, 1.0f / 3}, {0.2833, 1.0f / 3}, {0.29, {}}, {0.5, 2.0f / 3}, {0.62, {}}, {0.9, 0.98f}, {0.96, {}}, {0.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    Fixture f(12.0, interval, 3);
    f.step(12.0 + c.phase * interval);
    if (c.timestep) {
      ASSERT_EQ(f.jobs.size(), 1u);
      EXPECT_NEAR(f.jobs[0].timestep, *c.timestep, 1e-6);
    } else {
      EXPECT_TRUE(f.jobs.empty());
    }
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
  for (int i = 0; i < 3; ++i) {
    f.in.pair.last_shown_pts = 12.0 + i * 0.04;
    f.in.pair.pending_frame->pts = f.in.pair.last_shown_pts + 0.04;
    f.state.new_real_frame();
    f.step(f.in.pair.last_shown_pts + 0.002);
    ASSERT_TRUE(f.state.in_flight) << i;
    RifeResult failed = Fixture::result(0, 11);
    failed.pixels.clear();
    failed.error = "inference failed";
    f.results.push_back(failed);
    f.step(f.in.pair.last_shown_pts + 0.003);
  }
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
