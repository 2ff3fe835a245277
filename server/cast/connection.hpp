// The one receiver connection: the record that holds it, the process-wide slot it lives in, the
// command lines and the request-and-reply exchange over it.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/json/value.hpp"

namespace korvel_server::cast {

// A reply line may be at most this long; a longer one fails the exchange.
inline constexpr std::size_t max_reply_line = 64 * 1024;
// How long a receiver has to take a command and answer "status" or "play": a receiver that
// stops reading must not hold the slot, and every cast route behind it, for longer.
inline constexpr std::chrono::seconds reply_limit{8};

struct CastConnection {
  CastConnection(boost::asio::ip::tcp::socket socket, std::string name, boost::asio::ip::tcp::endpoint addr);
  // Shuts the sending direction down (the receiver sees the end of the stream), then closes.
  ~CastConnection();
  CastConnection(const CastConnection&) = delete;
  CastConnection& operator=(const CastConnection&) = delete;

  boost::asio::ip::tcp::socket socket;
  std::string buffer;  // bytes of the line being read; kept when a read is abandoned
  // Replies still to come for exchanges that gave up waiting: when they come they are dropped,
  // so that a late reply is never taken for the answer to a later command.
  std::size_t owed = 0;
  std::string name;
  boost::asio::ip::tcp::endpoint addr;
};

// One line read from the receiver.
struct Line {
  enum class Kind { line, end, timeout, error } kind;
  std::string text;  // the line (line feed and one carriage return removed), or the error text
};

// The next line, waiting until `deadline` at most.
boost::asio::awaitable<Line> read_line(CastConnection& c, std::chrono::steady_clock::time_point deadline);

// Writes the command as compact JSON and a line feed; the error is "write: " and the I/O text.
// A write still unfinished at `deadline` closes the socket (a part of the line may have gone).
boost::asio::awaitable<std::expected<void, std::string>> write_command(CastConnection& c,
                                                                       const korvel_core::json::Value& command,
                                                                       std::chrono::steady_clock::time_point deadline);

// A reply line made into a value: trimmed of white space; "bad reply: ..." when it is not one JSON value.
std::expected<korvel_core::json::Value, std::string> parse_reply(std::string_view line);

// Text trimmed of Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

// Exclusive use of the slot, released when it goes out of scope.
class SlotLock {
 public:
  SlotLock() = default;
  SlotLock(SlotLock&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  SlotLock& operator=(SlotLock&&) = delete;
  ~SlotLock();
  explicit operator bool() const noexcept { return held_; }

  // The stored connection, or null.
  CastConnection* connection() const;
  // Releases the stored connection (if any) and stores this one.
  void store(std::unique_ptr<CastConnection> connection) const;
  void clear() const;

 private:
  friend boost::asio::awaitable<SlotLock> lock_slot();
  explicit SlotLock(bool held) : held_(held) {}
  bool held_ = false;
};

// Where a receiver connection's socket is made: a context that lives as long as the process.
boost::asio::any_io_executor connection_executor();

// Waits for the slot, first come first served and without a time limit. A caller that is
// cancelled while it waits gets an empty lock.
boost::asio::awaitable<SlotLock> lock_slot();

// Sends `command` over the stored connection and, with `want_reply`, gives the receiver's
// reply; without, {"ok":true} once the line is written. Never stores or clears the connection.
boost::asio::awaitable<std::expected<korvel_core::json::Value, std::string>> round_trip(korvel_core::json::Value command,
                                                                                       bool want_reply);

}  // namespace korvel_server::cast
