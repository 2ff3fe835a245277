// The bridge to the native player process: the running player and its last status. Created
// holding neither; the player-control routes own what it holds.
#pragma once

namespace korvel_server::native {

struct NativePlayerState {};

}  // namespace korvel_server::native
