// The "rife-worker" thread: loads the model once, then interpolates one job at a time. The
// renderer never waits for it: one job may wait in its slot, results are taken when ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "player/native/framegen/worker.hpp"

namespace korvel_player::rife {

// Reads KORVEL_FG_DIM into the inference cap and starts the thread; returns before the model is
// loaded. A thread that cannot start ends the player ("spawn rife-worker").
std::unique_ptr<native::framegen::FramegenWorker> spawn_rife_worker();

// Worker threads not ended yet, handles dropped or not; each holds its model until it ends.
std::size_t running_rife_workers();
// Waits until every worker thread has ended (at most the job each has in hand), so the process
// can tear its libraries down with no inference running.
void wait_for_rife_workers();

// KORVEL_FG_DIM as the cap takes it: decimal digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> read_fg_dim(const char* value);

}  // namespace korvel_player::rife
