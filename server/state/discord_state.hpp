// The Discord presence connection and the remembered start time of each presence.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/discord_ipc.hpp"
#include "server/api/discord.hpp"
#include "server/state/guarded.hpp"

namespace korvel_server::discord {

struct DiscordRpc {
  std::optional<korvel_platform::DiscordIpcClient> client;  // connected, or none
  std::string app_id;  // the application the open connection was made for
};

// One request's presence, to be sent when the exchange before it has ended.
struct PresenceJob {
  std::string app_id;
  api::Presence presence;
  std::int64_t start_ms = 0;
};

// The exchanges with the Discord client run one at a time on one blocking-pool thread; a
// request that comes meanwhile replaces the one waiting, since only the latest state matters.
struct PresenceQueue {
  std::optional<PresenceJob> waiting;
  bool sending = false;  // a pool thread is taking the jobs
};

struct DiscordPresenceState {
  // Held across the exchange with the Discord client, which has a deadline of its own.
  Guarded<DiscordRpc> rpc{"discord rpc poisoned"};
  Guarded<PresenceQueue> queue{"discord queue poisoned"};
  Guarded<std::map<std::string, std::int64_t>> starts{"discord starts poisoned"};
};

}  // namespace korvel_server::discord
