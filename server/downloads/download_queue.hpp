// The download queue the shared state holds: what the download routes fill and the download
// worker takes from. Created empty; its lock is the state's `downloads`.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "server/api/downloads.hpp"

namespace korvel_server::download {

struct DownloadQueue {
  std::deque<std::uint64_t> waiting;                     // ids waiting to run, in arrival order
  std::map<std::uint64_t, api::DownloadRecord> records;  // every download of the run, by id
  std::uint64_t next_id = 0;                             // raised by one before each use
  std::uint32_t running = 0;                             // downloads started and not yet finished
};

}  // namespace korvel_server::download
