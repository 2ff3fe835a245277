// The bridge to the native player process: the running player and its last status. Created
// holding neither; the player-control routes own what it holds.
//
// Lock order: `current` before `last_status`; nothing takes `current` while holding
// `last_status`. Both are waited for on the coroutine, so a holder may keep them across a
// request to the player or the wait for its exit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "platform/child_process.hpp"
#include "server/state/async_mutex.hpp"

namespace korvel_server::native {

enum class PlayerMode { normal, fullscreen, pip };

// "pip" and "fullscreen" exactly; every other text is the normal window.
PlayerMode player_mode(std::string_view text) noexcept;
std::string_view mode_name(PlayerMode mode) noexcept;

// One launched player.
struct NativePlayerBridge {
  korvel_platform::ChildProcess child;
  std::string ipc_addr;  // "127.0.0.1:{port}"
  std::filesystem::path log_path;
  std::string title;
  std::string profile;
  double time_pos = 0;  // the last known position, seconds
  double duration = 0;  // the last known duration, seconds
  PlayerMode mode = PlayerMode::normal;
};

struct NativePlayerState {
  AsyncGuarded<std::optional<NativePlayerBridge>> current;
  AsyncGuarded<std::optional<korvel_core::json::Value>> last_status;
  // The program started in player mode; empty: this executable. Set before serving.
  std::function<std::optional<std::filesystem::path>()> program;
};

}  // namespace korvel_server::native
