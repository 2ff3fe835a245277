// The "rife-worker" thread with a real model: jobs in, results out in order, one waiting job at
// most, failures as results, a missing model as the worker's state, and a stop that never waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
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

// Threads of this process, and how many of them are called "rife-worker".
struct Threads {
  std::size_t all = 0, workers = 0;
};
Threads threads_now() {
  Threads t;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    ++t.all;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "rife-worker") ++t.workers;
  }
  return t;
}

// Whether `done` holds within about 30 s.
template <class Done>
bool within_30s(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Switching frame generation off drops the handle: that never waits for the inference in hand,
// the thread ends by itself once it is done, and with it go the model and the session's own
// threads. Many switches leave nothing behind.
TEST(RifeWorker, DroppingTheHandleNeverWaitsAndTheThreadEndsWithItsModel) {
  ASSERT_TRUE(korvel_test::models::onnxruntime_ready());
  // What earlier tests left is gone, and the runtime's own lasting threads, if any, exist (the
  // threads a worker's session starts carry the worker's name, so some may be called so).
  wait_for_rife_workers();
  (void)korvel_test::models::load("blend");
  const Threads before = threads_now();
  auto as_before = [&] {
    Threads now = threads_now();
    return now.workers == before.workers && now.all == before.all;
  };
  {
    // An inference of seconds: the handle goes while it runs.
    ModelsFolder models(false);
    fs::copy_file(korvel_test::models::model("slow"), models.data / "korvel" / "models" / "rife-slow.onnx");
    auto worker = spawn_rife_worker();
    auto frame = solid(64, 36, 1, 2, 3);
    ASSERT_TRUE(worker->submit_job(frame, frame, 64, 36, 0.5f, 1));
    // The slot frees when the worker has taken the first job: the second one then waits.
    ASSERT_TRUE(within_30s([&] { return worker->submit_job(frame, frame, 64, 36, 0.5f, 2); }));
    worker.reset();
    EXPECT_EQ(running_rife_workers(), 1u) << "dropping the handle waited for the inference in hand";
    EXPECT_GT(threads_now().workers, before.workers);
  }
  EXPECT_TRUE(within_30s([&] { return running_rife_workers() == 0 && as_before(); }))
      << threads_now().all << " threads, " << before.all << " before";

  ModelsFolder models(true);
  for (int round = 0; round < 20; ++round) {
    auto worker = spawn_rife_worker();
    auto frame = solid(1280, 720, 1, 2, 3);
    worker->submit_job(frame, frame, 1280, 720, 0.5f, 1);
    worker->submit_job(frame, frame, 1280, 720, 0.5f, 2);
  }
  wait_for_rife_workers();
  EXPECT_EQ(running_rife_workers(), 0u);
  EXPECT_TRUE(within_30s(as_before))
      << threads_now().all << " threads, " << before.all << " before";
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
