/*
 * Decides at each redraw whether to show a finished in-between frame, keep it for later, drop it
 * or ask the worker for another. framegen_step first settles the kept frame, then takes the result
 * of the job in flight, and submits a new job only when neither remains. A kept frame and a job in
 * flight do not exist together, because a job is submitted only with nothing pending. The counters
 * updated in FramegenState feed the status text and the activity check.
 */
#include "player/native/framegen/schedule.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log.hpp"

namespace korvel_player::native::framegen {

namespace {

std::shared_ptr<spdlog::logger> log() {
  static auto logger = korvel_core::log::logger("korvel_player::native::framegen");
  return logger;
}

constexpr double show_margin = 0.01;    // seconds: a frame this close to its time is due
constexpr double min_interval = 0.006;  // about 166 frames per second
constexpr double max_interval = 0.12;   // about 8
constexpr double slot_margin = 0.15;    // of a slot: asked for at least this long before its time
constexpr float max_scene_change = 0.28f;

// Casting a double outside the target's range is undefined, so NaN and both ends are handled
// before the cast.
std::int32_t saturated_ceil(double v) {
  if (std::isnan(v)) return 0;
  double c = std::ceil(v);
  if (c >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (c <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(c);
}

std::uint64_t saturated_u64(double v) {
  // The negated test also sends NaN to 0.
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Runs again at each step while generation is paused or off, so a job that finishes meanwhile is
// thrown away as well.
void drain(FramegenState& state) {
  while (state.worker->poll_result()) {
  }
  state.pending.reset();
  state.in_flight = false;
}

int show_counted(FramegenState& state, const RifeResult& result, const ShowFrame& show) {
  if (!show(result)) return 0;
  count_rife_frame(state);
  return 1;
}

}  // namespace

void FramegenState::reset() {
  in_flight = false;
  pending.reset();
  last_slot = -1;
  errors = 0;
}

int framegen_step(FramegenState& state, const StepInput& in, const ShowFrame& show) {
  if (!state.worker) return 0;
  if (!in.enabled || state.errors > 2 || in.paused || !in.clock_started) {
    drain(state);
    return 0;
  }
  const double last_shown = in.pair.last_shown_pts;
  int shown = 0;

  if (state.pending) {
    if (last_shown >= state.pending->pts) {
      state.pending.reset();  // a newer real frame is on screen already
    } else if (in.t >= state.pending->pts - show_margin) {
      RifeResult due = std::move(*state.pending);
      state.pending.reset();
      shown += show_counted(state, due, show);
    }
  }

  if (state.in_flight) {
    auto result = state.worker->poll_result();
    if (!result) return shown;
    state.in_flight = false;
    state.last_infer_ms = result->infer_ms;
    state.worker->adapt_inference_cap(result->infer_ms, state.budget_ms);
    if (result->error) {
      ++state.errors;
      log()->warn("RIFE: {}", *result->error);
    } else if (result->pts <= last_shown) {
      ++state.late_frames;
    } else if (in.t >= result->pts - show_margin) {
      shown += show_counted(state, *result, show);
    } else {
      state.pending = std::move(*result);
    }
    return shown;  // never a new job in a redraw that took one's result
  }

  const auto& next = in.pair.pending_frame;
  // A next frame with another serial belongs to another seek, and interpolating towards it would
  // mix two positions.
  if (!next || next->serial != in.serial || state.pending) return shown;
  const double interval = next->pts - last_shown;
  // Written as a negation so that a NaN interval is refused too.
  if (!(interval >= min_interval && interval <= max_interval)) return shown;
  const double m = static_cast<double>(in.mult);
  const double phase = (in.t - last_shown) / interval;
  // The first slot at or after the clock. With M = 2, A at 1.00 s, B at 1.04 s and the clock at
  // 1.01 s, the phase is 0.25 and k is 1. That is below the limit (1 - 0.15) / 2 = 0.425, so the
  // frame for 1.02 s is asked for, with a budget of 20 ms.
  const std::int32_t k = saturated_ceil(phase * m);
  // Slot M would be frame B itself, at B's time: only the ones strictly between the two are asked for.
  if (k <= 0 || k >= static_cast<std::int32_t>(in.mult) || k <= state.last_slot) return shown;
  if (phase > (k - slot_margin) / m) return shown;
  // Last of the checks because it has to read pixels. Pictures whose byte counts differ score 1
  // and so are never interpolated.
  if (scene_change_metric(in.pair.last_frame_pixels, next->pixels) > max_scene_change) return shown;

  const double f = k / m;
  const float timestep = static_cast<float>(std::clamp(f, 0.02, 0.98));
  // The worker takes its buffers over, while the spans only view pictures held elsewhere, hence
  // the copies.
  std::vector<std::uint8_t> a(in.pair.last_frame_pixels.begin(), in.pair.last_frame_pixels.end());
  std::vector<std::uint8_t> b(next->pixels.begin(), next->pixels.end());
  if (state.worker->submit_job(std::move(a), std::move(b), next->width, next->height, timestep,
                               last_shown + f * interval)) {
    // Recorded only on success, so a refused slot may be asked for again at the next redraw.
    state.last_slot = k;
    state.in_flight = true;
    state.budget_ms = saturated_u64(interval * 1000.0 / m);
  }
  return shown;
}

bool framegen_active(const FramegenState& state, bool enabled) {
  return enabled && state.worker && !state.worker->failed() && state.errors < 3;
}

std::string framegen_status_text(const FramegenState& state, bool enabled, std::uint32_t mult) {
  if (!enabled) return "выключено · кадры не генерируются";
  if (!state.worker) return "запуск…";
  if (state.worker->failed())
    return fmt::format("RIFE: {}", state.worker->status_message().value_or("не удалось загрузить модель"));
  if (!state.last_infer_ms) return state.worker->model_status_text();
  return fmt::format("RIFE · {} мс/кадр · ×{} · пропущено {}", *state.last_infer_ms, mult, state.late_frames);
}

void count_rife_frame(FramegenState& state) {
  ++state.frames_shown;
  if (state.frames_shown % 60 == 0)
    log()->info("framegen: показано {} кадров RIFE (последний инференс {} мс, опозданий {})", state.frames_shown,
                state.last_infer_ms.value_or(0), state.late_frames);
}

}  // namespace korvel_player::native::framegen
