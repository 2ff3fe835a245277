/*
 * Runs frame interpolation on a detached thread that shares a Channels object with the handle the
 * player holds. A submitted job goes into a one-place slot, serve() takes it, runs the model and
 * queues a RifeResult, and poll_result() hands results out in the order they were finished.
 * Dropping the handle sets `closed`, which the thread checks before it takes a job and again
 * before it queues a result. A process-wide count of running threads stands in for the join, so
 * shutdown can still wait for them.
 */
#include "player/rife/rife_worker.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "core/utf8.hpp"
#include "player/rife/rife.hpp"

namespace korvel_player::rife {

namespace {

using native::framegen::RifeResult;

struct RifeJob {
  std::vector<std::uint8_t> frame_a, frame_b;
  double pts = 0;
  std::uint64_t serial = 0;
  std::uint32_t width = 0, height = 0;
  float timestep = 0;
};

// What the handle and the thread share; the last of the two to go releases it.
struct Channels {
  std::mutex jobs_mutex;
  std::condition_variable job_ready;
  // Guarded by `jobs_mutex`, as is `closed`; it is emptied when the thread takes the job, so one
  // job can wait while another runs.
  std::optional<RifeJob> job;  // the one waiting job
  bool closed = false;         // the handle is gone: no more jobs, and no one takes results
  std::mutex results_mutex;
  std::deque<RifeResult> results;
  // Atomic because submit_job() and failed() read it without a lock.
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::optional<std::string> error;
};

// The worker threads of the process that have not ended yet.
struct RunningThreads {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};
// Never destroyed: a thread that outlives the process's end (one that never waited) still finds it.
RunningThreads& running_threads() {
  static RunningThreads* threads = new RunningThreads;
  return *threads;
}

// Drops the fraction, so 16.9 ms counts as 16.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  if (to < from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Loads the model and serves jobs until the handle is gone; the model goes when this returns.
void serve(Channels& ch) {
  auto model = load_rife_model();
  if (!model) {
    {
      std::lock_guard lock(ch.error_mutex);
      // The message is stored before `failed` is set, so whoever sees the flag also finds the
      // text.
      ch.error = model.error();
    }
    ch.failed = true;
    return;
  }
  for (;;) {
    RifeJob job;
    {
      std::unique_lock lock(ch.jobs_mutex);
      // The predicate is tested before sleeping, so a job submitted while the model was still
      // loading is found even though its notification came too early.
      ch.job_ready.wait(lock, [&] { return ch.closed || ch.job; });
      if (ch.closed) return;
      job = std::move(*ch.job);
      // Moving out of an optional leaves it engaged; without the reset submit_job() would go on
      // refusing and this loop would take the moved-from job again.
      ch.job.reset();
    }
    auto t0 = std::chrono::steady_clock::now();
    // Runs with no lock held, so submitting, polling and dropping the handle do not wait for the
    // inference.
    auto frame = run_rife(*model, job.frame_a, job.frame_b, job.width, job.height, job.timestep);
    auto t1 = std::chrono::steady_clock::now();
    RifeResult result;
    if (frame) result.pixels = std::move(*frame);
    else result.error = frame.error();
    // A failed inference also carries its pts and serial, so the error can be matched to its job.
    result.pts = job.pts;
    result.serial = job.serial;
    result.width = job.width;
    result.height = job.height;
    result.infer_ms = elapsed_ms(t0, t1);
    {
      std::lock_guard lock(ch.jobs_mutex);
      if (ch.closed) return;  // finished after the handle went: nobody takes it
    }
    std::lock_guard lock(ch.results_mutex);
    ch.results.push_back(std::move(result));
  }
}

void worker_thread(std::shared_ptr<Channels> ch) {
  pthread_setname_np(pthread_self(), "rife-worker");
  serve(*ch);
  // The thread's share of the channels goes before the count drops, and the model went when
  // serve() returned; a waiter that sees zero therefore knows both are released.
  ch.reset();
  auto& threads = running_threads();
  std::lock_guard lock(threads.mutex);
  --threads.count;
  threads.ended.notify_all();
}

class RifeWorker final : public native::framegen::FramegenWorker {
 public:
  RifeWorker() : channels_(std::make_shared<Channels>()) {
    auto& threads = running_threads();
    {
      std::lock_guard lock(threads.mutex);
      // Counted before the thread exists: otherwise a wait could see zero while the thread is
      // starting, or a quick exit could decrement the unsigned count below zero.
      ++threads.count;
    }
    try {
      // Never joined: switching frame generation off must not wait for an inference.
      std::thread(worker_thread, channels_).detach();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "Error: spawn rife-worker: %s\n", e.what());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  ~RifeWorker() override {
    // Taking `jobs_mutex` also keeps the flag change from falling between the thread's predicate
    // test and its sleep, where the notification would be lost.
    std::lock_guard lock(channels_->jobs_mutex);
    channels_->closed = true;
    channels_->job.reset();  // a waiting job is not served any more
    channels_->job_ready.notify_one();
    std::lock_guard results(channels_->results_mutex);
    channels_->results.clear();
  }

  bool submit_job(std::vector<std::uint8_t> a, std::vector<std::uint8_t> b, std::uint32_t width,
                  std::uint32_t height, float timestep, double target_pts) override {
    if (channels_->failed) return false;
    // Serials start at 1 and may have gaps: if job 1 is accepted and the next call finds the slot
    // full, 2 is spent and the next accepted job gets 3.
    std::uint64_t serial = serial_.fetch_add(1) + 1;  // used up even when the job is refused
    std::lock_guard lock(channels_->jobs_mutex);
    if (channels_->closed || channels_->job) return false;
    channels_->job = RifeJob{std::move(a), std::move(b), target_pts, serial, width, height, timestep};
    channels_->job_ready.notify_one();
    return true;
  }
  std::optional<RifeResult> poll_result() override {
    std::lock_guard lock(channels_->results_mutex);
    if (channels_->results.empty()) return std::nullopt;
    RifeResult r = std::move(channels_->results.front());
    channels_->results.pop_front();
    return r;
  }
  bool failed() const override { return channels_->failed; }
  std::optional<std::string> status_message() const override {
    std::lock_guard lock(channels_->error_mutex);
    return channels_->error;
  }
  void adapt_inference_cap(std::uint64_t last_ms, std::uint64_t budget_ms) override {
    rife::adapt_inference_cap(last_ms, budget_ms);
  }
  std::string model_status_text() const override { return rife::model_status_text(); }

 private:
  std::shared_ptr<Channels> channels_;
  std::atomic<std::uint64_t> serial_{0};
};

}  // namespace

// Returns nothing for null, for text without digits and for any other character, so "+448" gives
// 448 while "+", "++4" and "4 " are refused.
std::optional<std::uint64_t> read_fg_dim(const char* value) {
  if (!value || !korvel_core::utf8::is_valid(value)) return std::nullopt;
  std::string_view text(value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With n =
    // 1844674407370955161 a digit 5 still fits, giving exactly the 64-bit maximum, while a digit 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::size_t running_rife_workers() {
  auto& threads = running_threads();
  std::lock_guard lock(threads.mutex);
  return threads.count;
}

void wait_for_rife_workers() {
  auto& threads = running_threads();
  std::unique_lock lock(threads.mutex);
  threads.ended.wait(lock, [&] { return threads.count == 0; });
}

std::unique_ptr<native::framegen::FramegenWorker> spawn_rife_worker() {
  // Values above 448 are cut to it, so 600 stores 448; an unset or unreadable variable leaves the
  // cap as it was. The store comes before the thread starts.
  if (auto dim = read_fg_dim(std::getenv("KORVEL_FG_DIM"))) inference_cap.store(std::min<std::uint64_t>(*dim, 448));
  return std::make_unique<RifeWorker>();
}

}  // namespace korvel_player::rife
