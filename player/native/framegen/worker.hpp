// The frame-interpolation worker as the renderer uses it: one job in, one result out, never
// waiting for inference. The ONNX Runtime worker implements it; tests give a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel_player::native::framegen {

struct RifeResult {
  std::vector<std::uint8_t> pixels;  // RGBA, 4 × width bytes per row; empty when the job failed
  std::optional<std::string> error;
  double pts = 0;  // the target pts as submitted
  std::uint64_t serial = 0;  // the job's number, from 1
  std::uint64_t infer_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class FramegenWorker {
 public:
  // Closes the channels without waiting: the worker thread ends on its own after the job in
  // hand, and what it finishes then is dropped.
  virtual ~FramegenWorker() = default;
  // Queues one job (the buffers are moved in). False, releasing the buffers, when the worker has
  // stopped or its queue is gone.
  virtual bool submit_job(std::vector<std::uint8_t> a, std::vector<std::uint8_t> b, std::uint32_t width,
                          std::uint32_t height, float timestep, double target_pts) = 0;
  // One finished result, without waiting.
  virtual std::optional<RifeResult> poll_result() = 0;
  // Set when the worker could not start or load a model; the message says why.
  virtual bool failed() const = 0;
  virtual std::optional<std::string> status_message() const = 0;
  // Lowers or raises the inference size from the last result's time against the budget.
  virtual void adapt_inference_cap(std::uint64_t last_ms, std::uint64_t budget_ms) = 0;
  // "RIFE: модель найдена", or where to put a model.
  virtual std::string model_status_text() const = 0;
};

// A worker for a build without an inference engine: it takes no job and says why.
std::unique_ptr<FramegenWorker> unavailable_worker();

// How different two pictures of the same size are, 0..1, from the luma of a sample of pixels:
// 1 when the lengths differ or are 0, 0 when shorter than one pixel.
float scene_change_metric(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace korvel_player::native::framegen
