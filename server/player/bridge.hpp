// The server's side of the native player: one request over its control socket, the stop, the
// files it leaves (position, log) and the tail of its log after a failure.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class thread_pool;
}

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "server/state/native_state.hpp"

namespace korvel_server::native {

// The deadlines of one request: connecting, then the reply line counted from the end of the write.
inline constexpr std::chrono::milliseconds ipc_connect_deadline{600};
inline constexpr std::chrono::milliseconds ipc_reply_deadline{1500};
// How long a stop waits for the player to end by itself after "quit".
inline constexpr std::chrono::milliseconds quit_grace{400};

// One request on a new connection to "host:port": the command as one compact line, one reply
// line back, parsed. Fails with "deadline has elapsed", "the player closed the socket", or the
// system's or the JSON reader's text.
boost::asio::awaitable<korvel_core::Result<korvel_core::json::Value>> ipc_request(std::string address,
                                                                                 korvel_core::json::Value command);

// Takes the player out of `current`, asks it to quit, kills it when it does not end within
// the grace time, reads its position file (on `blocking`) and leaves the final status in
// `last_status`. Does nothing without a player; never fails.
boost::asio::awaitable<void> stop_player(NativePlayerState& native, boost::asio::thread_pool& blocking);

// Waits, without holding a thread, until the child has ended or `limit` has passed (no limit:
// until it ends). True once it has ended.
boost::asio::awaitable<bool> wait_for_exit(korvel_platform::ChildProcess& child,
                                           std::optional<std::chrono::milliseconds> limit);

// "korvel-player-{pid}.pos" in the private runtime folder.
std::filesystem::path position_file(pid_t player_pid);
// "korvel-player-{pid}.log" in the private runtime folder, named by this server's process id.
std::filesystem::path player_log_file();
// The most of a position file that is read: its two numbers need far less.
inline constexpr std::size_t position_file_limit = 64;
// Reads the position file of the player: when its first two white-space separated pieces are
// both numbers they become the bridge's position and duration; a file that could be read is
// deleted either way. Only a regular file of this user's is read (never through a link, never
// waiting on a FIFO), and only its first position_file_limit bytes. Blocks: a file's work.
void take_position_file(pid_t player_pid, NativePlayerBridge& bridge);
// The same on the blocking pool, off the threads that serve connections.
boost::asio::awaitable<void> take_position_file_on(boost::asio::thread_pool& blocking, pid_t player_pid,
                                                   NativePlayerBridge& bridge);

// The status objects of a player that is no longer running (the stop's form, without "error").
korvel_core::json::Value final_status(const NativePlayerBridge& bridge);

// The last four lines of the log that are neither noise nor blank, joined with " | "; the empty
// text for a missing or unreadable log.
std::string log_tail(const std::filesystem::path& path);
// Lines that say nothing about a failure: the GPU layer's own warnings and display chatter.
bool player_log_is_noise(std::string_view line) noexcept;

}  // namespace korvel_server::native
