// What the runtime itself refuses comes back as the step's message; a cropped output is read with
// the tensor's own row length and stretched over the whole frame; loading a model and changing
// the cap each leave their log line; the model's threads are half of those the player may run on
// and take no processor between runs.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <spdlog/sinks/ostream_sink.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "core/log.hpp"
#include "player/rife/rife.hpp"
#include "tests/player/rife/models.hpp"

namespace korvel_player::rife {
namespace {

using korvel_test::models::model;
using korvel_test::models::solid;

using korvel_test::models::load;
using korvel_test::models::onnxruntime_ready;

TEST(RifeRuntime, RefusalsOfTheRuntimeNameTheirStep) {
  ASSERT_TRUE(onnxruntime_ready());
  struct Case {
    const char* model;
    const char* prefix;
  };
  // A fixed 5x4 input meets an 8x6 frame in the run; whole numbers are not the float planes.
  for (auto [name, prefix] : {Case{"fixed", "onnxruntime run: "}, {"int_out", "onnxruntime out: "}}) {
    SCOPED_TRACE(name);
    RifeModel m = load(name);
    auto frame = solid(8, 6, 1, 2, 3);
    auto out = run_rife(m, frame, frame, 8, 6, 0.5f);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with(prefix)) << out.error();
    EXPECT_GT(out.error().size(), std::string_view(prefix).size()) << "the runtime's own text is kept";
    // The same model still serves the size it was made for.
    if (std::string_view(name) == "fixed") {
      auto small = solid(5, 4, 9, 8, 7);
      auto ok = run_rife(m, small, small, 5, 4, 0.5f);
      ASSERT_TRUE(ok) << ok.error();
      EXPECT_EQ((*ok)[0], 9);
    }
  }
}

TEST(RifeRuntime, ACroppedOutputKeepsItsRowsInPlace) {
  ASSERT_TRUE(onnxruntime_ready());
  // Each row of both frames has its own red value; the model drops the last two rows of 8, so
  // the first row stays row 0, the last shows row 5, and red never decreases down the frame.
  const std::uint32_t w = 6, h = 8;
  std::vector<std::uint8_t> frame(w * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &frame[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(y * 30);
      p[1] = static_cast<std::uint8_t>(x * 40);
      p[2] = 0;
      p[3] = 255;
    }
  RifeModel m = load("cropped");
  auto out = run_rife(m, frame, frame, w, h, 0.5f);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), frame.size());
  auto red = [&](std::uint32_t x, std::uint32_t y) { return (*out)[(y * w + x) * 4]; };
  auto green = [&](std::uint32_t x, std::uint32_t y) { return (*out)[(y * w + x) * 4 + 1]; };
  for (std::uint32_t x = 0; x < w; ++x) {
    EXPECT_EQ(red(x, 0), 0) << x;
    EXPECT_EQ(red(x, h - 1), 150) << x;  // row 5 of the source
    for (std::uint32_t y = 1; y < h; ++y) EXPECT_LE(red(x, y - 1), red(x, y)) << x << "," << y;
    // Columns are untouched by the crop: each keeps its own green in every row.
    for (std::uint32_t y = 0; y < h; ++y) EXPECT_EQ(green(x, y), x * 40) << x << "," << y;
  }
}

TEST(RifeRuntime, LoadingAndCapChangesAreLogged) {
  ASSERT_TRUE(onnxruntime_ready());
  std::ostringstream lines;
  korvel_core::log::install(*korvel_core::log::parse_filter("info"),
                            std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
  std::uint64_t saved = inference_cap;
  RifeModel m = load("blend");
  inference_cap = 448;
  adapt_inference_cap(40, 41);
  adapt_inference_cap(20, 41);  // kept: no line
  inference_cap = saved;
  korvel_core::log::install(korvel_core::log::player_default_filter(),
                            std::make_shared<spdlog::sinks::ostream_sink_mt>(std::cerr));
  std::string text = lines.str();
  EXPECT_NE(text.find("korvel_player::native::framegen"), std::string::npos) << text;
  EXPECT_NE(text.find("RIFE: модель blend.onnx, threads="), std::string::npos) << text;
  EXPECT_NE(text.find("(img, "), std::string::npos) << text;
  EXPECT_NE(text.find("(timestep, "), std::string::npos) << text;
  EXPECT_NE(text.find("out=out"), std::string::npos) << text;
  EXPECT_NE(text.find("RIFE: планка инференса 448 → 336 (кадр 40 мс, бюджет 41 мс)"), std::string::npos) << text;
  EXPECT_EQ(text.find("планка", text.find("планка") + 1), std::string::npos) << "one change, one line";
}

// Processor time of the whole process, user and system, in milliseconds.
double process_cpu_ms() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return ms(use.ru_utime) + ms(use.ru_stime);
}

TEST(RifeRuntime, ThreadsAreHalfOfThoseThePlayerMayRunOnAndRestBetweenRuns) {
  ASSERT_TRUE(onnxruntime_ready());
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int count = CPU_COUNT(&all);
  auto threads_logged = [](cpu_set_t* mask) {
    std::ostringstream lines;
    korvel_core::log::install(*korvel_core::log::parse_filter("info"),
                              std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
    cpu_set_t saved;
    sched_getaffinity(0, sizeof saved, &saved);
    if (mask) sched_setaffinity(0, sizeof *mask, mask);
    RifeModel m = load("blend");
    sched_setaffinity(0, sizeof saved, &saved);
    korvel_core::log::install(korvel_core::log::player_default_filter(),
                              std::make_shared<spdlog::sinks::ostream_sink_mt>(std::cerr));
    std::string text = lines.str();
    auto at = text.find("threads=");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 8));
  };
  EXPECT_EQ(threads_logged(nullptr), std::max(1, count / 2));
  if (count >= 4) {
    // Started on two of the processors (as under taskset), the model takes one thread, not half
    // of the machine.
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
      if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++taken;
    EXPECT_EQ(threads_logged(&two), 1);

    // After a run the pool's threads sleep: a pool that spins waiting for the next job takes
    // tens to hundreds of milliseconds of processor in this pause.
    RifeModel m = load("blend");
    auto a = solid(448, 252, 10, 20, 30), b = solid(448, 252, 200, 100, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_rife(m, a, b, 448, 252, 0.5f));
    double before = process_cpu_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(process_cpu_ms() - before, 10.0);
  }
}

}  // namespace
}  // namespace korvel_player::rife
