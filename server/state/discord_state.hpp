// The Discord presence connection and the remembered start time of each presence.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "server/state/guarded.hpp"

namespace korvel_server::discord {

struct DiscordRpc {
  std::string app_id;  // the application the open connection was made for; empty: none
};

struct DiscordPresenceState {
  Guarded<DiscordRpc> rpc{"discord rpc poisoned"};
  Guarded<std::map<std::string, std::int64_t>> starts{"discord starts poisoned"};
};

}  // namespace korvel_server::discord
