// The media session: what the page last reported as playing, and the commands (play, pause,
// seek from the system's media keys) waiting for the page to take them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "server/api/media.hpp"
#include "server/state/guarded.hpp"

namespace korvel_server::media {

struct MediaSnapshot {
  std::string title;
  std::uint32_t episode_num = 0;
  double position = 0;
  double duration = 0;
  bool paused = false;
  bool playing = false;
  std::optional<std::string> artwork;
};

class MediaSession {
 public:
  // No snapshot, no queued command.
  MediaSession() = default;
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  // Stores the report, or empties the snapshot for a flush, and moves the version on.
  korvel_core::Status set_snapshot(const api::Update& update);
  // Every queued command, oldest first; the queue is left empty.
  korvel_core::Result<std::vector<api::MediaCommand>> take_commands();
  // Moves with every store of the snapshot, a flush included.
  std::uint64_t version() const noexcept { return version_.load(std::memory_order_acquire); }

  SharedGuarded<std::optional<MediaSnapshot>> snapshot{"media snapshot poisoned"};
  Guarded<std::deque<api::MediaCommand>> commands{"media commands poisoned"};

 private:
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace korvel_server::media
