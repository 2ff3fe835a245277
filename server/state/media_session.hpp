// The media session: what the page last reported as playing, and the commands (play, pause,
// seek from the system's media keys) waiting for the page to take them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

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

  SharedGuarded<std::optional<MediaSnapshot>> snapshot{"media snapshot poisoned"};
  Guarded<std::deque<api::MediaCommand>> commands{"media commands poisoned"};
};

}  // namespace korvel_server::media
