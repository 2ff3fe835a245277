// The "rife-worker" thread with a real model: jobs in, results out in order, one waiting job at
// most, failures as results, a missing model as the worker's state, and a clean stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "player/rife/rife.hpp"
#include "player/rife/rife_worker.hpp"
#include "tests/player/rife/models.hpp"

namespace korvel_player::rife {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvel_test::models::solid;
using native::framegen::FramegenWorker;
using native::framegen::RifeResult;

// A models folder of its own, holding the blend model under a name the lookup takes (or none).
struct ModelsFolder {
  fs::path data = korvel_test::make_temp_dir();
  explicit ModelsFolder(bool with_model) {
    fs::path dir = data / "korvel" / "models";
    fs::create_directories(dir);
    if (with_model) fs::copy_file(korvel_test::models::model("blend"), dir / "rife-blend.onnx");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
  }
  ~ModelsFolder() { unsetenv("XDG_DATA_HOME"); }
};

std::optional<RifeResult> wait_result(FramegenWorker& worker) {
  for (int i = 0; i < 1000; ++i) {
    if (auto r = worker.poll_result()) return r;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(RifeWorker, InterpolatesAJobAndCarriesItsFields) {
  ASSERT_TRUE(korvel_test::models::onnxruntime_ready());
  ModelsFolder models(true);
  auto worker = spawn_rife_worker();
  EXPECT_FALSE(worker->poll_result());
  ASSERT_TRUE(worker->submit_job(solid(8, 6, 0, 100, 200), solid(8, 6, 200, 100, 0), 8, 6, 0.5f, 12.345));
  auto result = wait_result(*worker);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->error) << *result->error;
  EXPECT_EQ(result->pts, 12.345);
  EXPECT_EQ(result->serial, 1u);
  EXPECT_EQ(result->width, 8u);
  EXPECT_EQ(result->height, 6u);
  ASSERT_EQ(result->pixels.size(), 8u * 6 * 4);
  EXPECT_EQ(result->pixels[0], 100);
  EXPECT_EQ(result->pixels[2], 100);
  EXPECT_FALSE(worker->failed());

  // A job of the wrong length comes back as an error; the worker goes on.
  ASSERT_TRUE(worker->submit_job(solid(8, 5, 0, 0, 0), solid(8, 6, 0, 0, 0), 8, 6, 0.5f, 13.0));
  result = wait_result(*worker);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->pixels.empty());
  EXPECT_EQ(result->error, "размер кадра 160 != 8*6*4");
  EXPECT_EQ(result->pts, 13.0);
  EXPECT_EQ(result->serial, 2u);
  EXPECT_EQ(result->width, 8u);
  ASSERT_TRUE(worker->submit_job(solid(8, 6, 0, 0, 0), solid(8, 6, 0, 0, 0), 8, 6, 0.5f, 14.0));
  EXPECT_TRUE(wait_result(*worker));
}

TEST(RifeWorker, OneJobWaitsAtMostAndRefusedOnesUseUpTheirNumber) {
  ASSERT_TRUE(korvel_test::models::onnxruntime_ready());
  ModelsFolder models(true);
  auto worker = spawn_rife_worker();
  // Large frames keep the worker busy while more arrive.
  const std::uint32_t w = 1920, h = 1080;
  auto frame = solid(w, h, 10, 20, 30);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 20; ++i) (worker->submit_job(frame, frame, w, h, 0.5f, i) ? accepted : refused) += 1;
  EXPECT_GT(refused, 0);
  ASSERT_GT(accepted, 0) << worker->status_message().value_or("the worker took no job");
  std::vector<std::uint64_t> serials;
  while (serials.size() < static_cast<std::size_t>(accepted)) {
    auto r = wait_result(*worker);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    serials.push_back(r->serial);
  }
  EXPECT_TRUE(std::is_sorted(serials.begin(), serials.end()));
  EXPECT_LE(serials.back(), 20u);
  EXPECT_FALSE(worker->poll_result());
  // The next accepted job's number follows every number given out, refused ones included.
  ASSERT_TRUE(worker->submit_job(solid(8, 6, 0, 0, 0), solid(8, 6, 0, 0, 0), 8, 6, 0.5f, 99));
  auto last = wait_result(*worker);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->serial, 21u);
}

TEST(RifeWorker, WithoutAModelItFailsAndRefusesJobs) {
  ModelsFolder models(false);
  auto worker = spawn_rife_worker();
  for (int i = 0; i < 1000 && !worker->failed(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(worker->failed());
  EXPECT_EQ(worker->status_message(),
            "нет весов RIFE: положите .onnx в " + (models.data / "korvel" / "models").string());
  EXPECT_FALSE(worker->submit_job(solid(8, 6, 0, 0, 0), solid(8, 6, 0, 0, 0), 8, 6, 0.5f, 1));
  EXPECT_FALSE(worker->poll_result());
}

TEST(RifeWorker, StoppingWithAJobInHandEndsTheThread) {
  ASSERT_TRUE(korvel_test::models::onnxruntime_ready());
  ModelsFolder models(true);
  for (int round = 0; round < 3; ++round) {
    auto worker = spawn_rife_worker();
    auto frame = solid(1280, 720, 1, 2, 3);
    worker->submit_job(frame, frame, 1280, 720, 0.5f, 1);
    worker->submit_job(frame, frame, 1280, 720, 0.5f, 2);
    worker->stop();
    EXPECT_FALSE(worker->submit_job(frame, frame, 1280, 720, 0.5f, 3));
    worker.reset();  // joins the thread
  }
}

TEST(RifeWorker, TheDimensionVariableSetsTheCapAtStart) {
  ModelsFolder models(false);
  std::uint64_t saved = inference_cap;
  inference_cap = 252;
  struct Case {
    const char* value;
    std::uint64_t cap;
  };
  for (auto [value, cap] : {Case{" 300", 252}, {"-1", 252}, {"abc", 252}, {"+300", 300}, {"1000", 448}, {"0", 0}}) {
    setenv("KORVEL_FG_DIM", value, 1);
    auto worker = spawn_rife_worker();
    EXPECT_EQ(inference_cap.load(), cap) << value;
    if (std::string(value) == "+300") inference_cap = 252;
  }
  unsetenv("KORVEL_FG_DIM");
  inference_cap = saved;
}

}  // namespace
}  // namespace korvel_player::rife
