/*
 * Reports failure from the start, so framegen_active stays false and the status text shows its
 * message while generation is enabled; framegen_step never gets a job in flight.
 */
#include "player/native/framegen/worker.hpp"

namespace korvel_player::native::framegen {

namespace {

class UnavailableWorker final : public FramegenWorker {
 public:
  // The pictures arrive by value, so refusing them still frees them on return.
  bool submit_job(std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::uint32_t, std::uint32_t, float,
                  double) override {
    return false;
  }
  std::optional<RifeResult> poll_result() override { return std::nullopt; }
  bool failed() const override { return true; }
  std::optional<std::string> status_message() const override {
    return "frame generation needs ONNX Runtime, which this build does not load";
  }
  void adapt_inference_cap(std::uint64_t, std::uint64_t) override {}
  std::string model_status_text() const override { return {}; }
};

}  // namespace

std::unique_ptr<FramegenWorker> unavailable_worker() { return std::make_unique<UnavailableWorker>(); }

}  // namespace korvel_player::native::framegen
