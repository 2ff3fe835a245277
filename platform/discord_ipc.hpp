// A rich-presence client of the Discord desktop client's local socket ("discord-ipc-0" to
// "discord-ipc-9" in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp). Each frame is a little-endian
// 32-bit opcode and length, then that many bytes of JSON. Every exchange has a deadline, so a
// Discord client that accepts and never answers cannot hold the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "platform/files.hpp"

namespace korvel_platform {

enum class DiscordOpcode : std::uint32_t { handshake = 0, frame = 1, close = 2, ping = 3, pong = 4 };

// The folder the Discord client's sockets are in.
std::filesystem::path discord_ipc_dir();

class DiscordIpcClient {
 public:
  static constexpr std::chrono::milliseconds default_deadline{2000};

  // Opens the first socket that accepts and performs the handshake for the application id;
  // fails when no Discord client answers it within the deadline.
  static korvel_core::Result<DiscordIpcClient> connect(std::string_view app_id,
                                                       std::chrono::milliseconds deadline = default_deadline);

  DiscordIpcClient(DiscordIpcClient&& other) noexcept = default;
  DiscordIpcClient& operator=(DiscordIpcClient&& other) noexcept = default;
  DiscordIpcClient(const DiscordIpcClient&) = delete;
  DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;
  // Closes the socket.
  ~DiscordIpcClient() = default;

  // SET_ACTIVITY with the activity object; null clears it. Reads the command's reply: an
  // "ERROR" event fails with its message.
  korvel_core::Status set_activity(const korvel_core::json::Value& activity);
  korvel_core::Status clear_activity() { return set_activity(korvel_core::json::Value()); }

 private:
  DiscordIpcClient(OwnedFd fd, std::chrono::milliseconds deadline) : fd_(std::move(fd)), deadline_(deadline) {}
  korvel_core::Status send(DiscordOpcode op, std::string_view payload, std::chrono::steady_clock::time_point until);
  // The next frame that is not a ping (pings are answered on the way).
  korvel_core::Result<korvel_core::json::Value> receive(std::chrono::steady_clock::time_point until);

  OwnedFd fd_;
  std::chrono::milliseconds deadline_;
  std::uint64_t nonce_ = 0;
};

}  // namespace korvel_platform
