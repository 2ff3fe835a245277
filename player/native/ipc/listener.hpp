// The control socket: a TCP listener on a loopback address, one line of JSON per request and one
// line per reply, in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "player/native/core/event_loop.hpp"
#include "player/native/core/shared.hpp"

namespace korvel_player::native::ipc {

// A request line longer than this, its "\r\n" or "\n" not counted, ends its connection (a peer
// that never sends a line feed would otherwise grow the buffer without bound).
inline constexpr std::size_t max_request_line = 64 * 1024;
// Connections served at once; one more is closed as soon as it is accepted.
inline constexpr int max_connections = 16;
// A connection that sends no complete line for this long is closed, and so is one whose reply
// has not been taken within the write deadline: neither keeps one of the places above.
inline constexpr std::chrono::seconds connection_idle_limit{10};
inline constexpr std::chrono::seconds reply_write_deadline{5};

// "POST / HTTP/1.1" and the like: a method token, a blank, a target, then " HTTP/1.". A page at
// another origin can make a browser send one; a connection whose first line is one is closed
// at once, so that no line that follows it (a request body's) is obeyed.
bool is_http_request_line(std::string_view line) noexcept;

// "127.0.0.1:PORT", "[::1]:PORT": an IP literal and a port. Only loopback hosts are taken, since
// the socket obeys anyone who reaches it.
struct ListenAddress {
  bool v6 = false;
  std::string host;  // the literal, without brackets
  std::uint16_t port = 0;
};
korvel_core::Result<ListenAddress> parse_listen_address(std::string_view text);

// The reply to one request line (without its line feed). Commands are posted to the loop and
// acknowledged at once; "state" is answered from the status snapshot.
std::string answer_request(std::string_view line, core::PlayerShared& shared, const core::EventLoopProxy& proxy);

// Binds the listener and starts the "ipc" thread, which serves each connection on an "ipc-conn"
// thread of its own. Neither is ever joined: they end with the process.
korvel_core::Status start_ipc_listener(std::string_view address, core::SharedHandle shared, core::EventLoopProxy proxy);

}  // namespace korvel_player::native::ipc
