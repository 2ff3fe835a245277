// What starting the native player takes: its argument list, a free control port, the
// frame-generation settings of the configuration and the program to start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "parser/config/config.hpp"
#include "server/state/native_state.hpp"

namespace korvel_server::native {

struct FrameGenLaunch {
  std::string engine;       // "rife"
  std::uint32_t multiplier;  // 2 or 3
};

// From the configuration only: none while frame generation is off.
std::optional<FrameGenLaunch> framegen_settings(const korvel_parser::config::PlayerConfig& player);

struct PlayerLaunch {
  std::string stream_url;
  std::string title;
  std::string ipc_addr;
  double start = 0;
  std::string profile;
  PlayerMode mode = PlayerMode::normal;
  float volume = 1.0f;
  std::optional<double> skip_start;
  std::optional<double> skip_end;
  std::optional<std::uint64_t> episode_index;
  std::optional<std::uint64_t> episode_count;
  std::optional<FrameGenLaunch> framegen;
  std::optional<std::string> sub_url;
};

// The player's arguments, "--player" first, each option and value its own argument.
std::vector<std::string> build_player_args(const PlayerLaunch& launch);

// A port the system gave a listener on 127.0.0.1 just now; the player binds it itself.
korvel_core::Result<std::uint16_t> free_local_port();

// The local server's own address, the only one the player is given for its media: a request's
// Host never decides where the player fetches from.
inline constexpr std::string_view player_media_host = "127.0.0.1:10300";

// The program to start in player mode: the state's choice when set, else $KORVEL_PLAYER_PROGRAM
// when set and not empty, else this executable.
std::optional<std::filesystem::path> player_program(const NativePlayerState& native);

// Whether the player can run here: the program exists and may be run, the GPU layer's library
// is installed where the player looks for it, and there is a display to open its window on.
bool player_available(const NativePlayerState& native);

}  // namespace korvel_server::native
