// The renderer's side of frame interpolation, once per redraw: when to ask the worker for an
// in-between frame, which slot of the interval, when a finished one may be shown and when it is
// too late; and the counters and status line the controls and the status show.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "player/native/framegen/worker.hpp"

namespace korvel_player::native::framegen {

struct FramegenState {
  std::unique_ptr<FramegenWorker> worker;  // present while frame generation is on
  bool in_flight = false;                  // a job was submitted and its result not taken yet
  std::optional<RifeResult> pending;       // finished, its time not come yet
  std::int32_t last_slot = -1;             // of the last job for the current pair of real frames
  std::uint32_t errors = 0;                // failed results
  std::optional<std::uint64_t> last_infer_ms;  // none: no result yet (a failed one may take 0 ms)
  std::uint64_t late_frames = 0;
  std::uint64_t frames_shown = 0;
  std::uint64_t budget_ms = 0;  // time for one in-between frame: interval × 1000 / M

  // What a frame-generation command starts from: no job, nothing pending, no failures counted,
  // every slot open. The figures of the run (inference time, late and shown frames) stay.
  void reset();
  // A new real frame opens every slot of the new pair.
  void new_real_frame() { last_slot = -1; }
  // Frame generation switched off: the handle goes at once; the worker's thread ends on its own
  // after the job in hand and takes its model with it.
  void stop_worker() { worker.reset(); }
};

// The two real frames around the clock: A on screen, B the next one waiting.
struct RealPair {
  std::span<const std::uint8_t> last_frame_pixels;
  double last_shown_pts = 0;
  struct Next {
    std::span<const std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double pts = 0;
    std::uint64_t serial = 0;
  };
  std::optional<Next> pending_frame;
};

struct StepInput {
  bool enabled = false;
  std::uint32_t mult = 2;  // frames per interval, 2 or 3: slots 1 .. mult - 1 are in-between ones
  bool paused = false;
  bool clock_started = false;
  double t = 0;            // the clock at the start of the redraw
  std::uint64_t serial = 0;  // the seek serial read with it
  RealPair pair;
};

// Shows an interpolated frame; false when it was not shown (another size than the video).
using ShowFrame = std::function<bool(const RifeResult&)>;

// One redraw's step. Returns the number of interpolated frames shown (0 or 1), which the
// renderer adds to its presented frames.
int framegen_step(FramegenState& state, const StepInput& in, const ShowFrame& show);

// On, with a worker that has not failed, and fewer than 3 failed results: the status's framegen.
bool framegen_active(const FramegenState& state, bool enabled);

// The status line of the controls.
std::string framegen_status_text(const FramegenState& state, bool enabled, std::uint32_t mult);

// Counts one shown interpolated frame; every 60th is logged.
void count_rife_frame(FramegenState& state);

}  // namespace korvel_player::native::framegen
