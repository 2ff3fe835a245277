/*
 * Passes playback reports in and media commands out, each through its own lock, so storing a
 * report never waits for commands being taken.
 */
#include "server/state/media_session.hpp"

namespace korvel_server::media {

korvel_core::Status MediaSession::set_snapshot(const api::Update& update) {
  std::optional<MediaSnapshot> next;
  if (!update.flush) {
    next = MediaSnapshot{update.title,  update.episode_num, update.position, update.duration,
                         update.paused, update.playing,     update.artwork};
  }
  auto stored = snapshot.write([&](std::optional<MediaSnapshot>& s) { s = std::move(next); });
  if (!stored) return stored;
  // Moved only after a successful store, so a reader that sees the new number finds that snapshot
  // or a later one.
  version_.fetch_add(1, std::memory_order_acq_rel);
  return {};
}

korvel_core::Result<std::vector<api::MediaCommand>> MediaSession::take_commands() {
  return commands.write([](std::deque<api::MediaCommand>& queue) {
    std::vector<api::MediaCommand> taken(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    queue.clear();
    return taken;
  });
}

}  // namespace korvel_server::media
