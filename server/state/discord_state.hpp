// The Discord presence connection and the remembered start time of each presence.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/discord_ipc.hpp"
#include "server/state/guarded.hpp"

namespace korvel_server::discord {

struct DiscordRpc {
  std::optional<korvel_platform::DiscordIpcClient> client;  // connected, or none
  std::string app_id;  // the application the open connection was made for
};

struct DiscordPresenceState {
  // Held across the exchange with the Discord client, which has a deadline of its own.
  Guarded<DiscordRpc> rpc{"discord rpc poisoned"};
  Guarded<std::map<std::string, std::int64_t>> starts{"discord starts poisoned"};
};

}  // namespace korvel_server::discord
