// The answer a handler or layer gives: status, headers and a body that is either whole in memory
// or pulled piece by piece from a producer while it is being sent.
//
// Framing is the connection's business: Content-Length, Transfer-Encoding, Connection and
// Keep-Alive set by a handler are dropped, except a Content-Length on an answer to HEAD whose
// body is empty (a relayed HEAD keeps the length of what a GET would bring). Header values that
// hold CR or LF are never sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "server/http/headers.hpp"

namespace korvel_server::http {

// A body produced while it is sent. The connection asks for the next piece only once the
// previous one is written to the socket, so a slow client slows the producer down (nothing
// piles up in memory). When the client goes away, the connection stops asking and destroys
// the producer; a pending next() is cancelled.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The exact number of bytes, when known before the first piece: sent as Content-Length.
  // Otherwise the body goes chunked on HTTP/1.1, and delimited by closing on HTTP/1.0.
  virtual std::optional<std::uint64_t> length() const = 0;
  // The next piece, valid until the next call; nullopt at the end. An error (or a piece past
  // the promised length, or an end before it) aborts the answer and closes the connection, so
  // the client sees a truncated body, never a complete-looking wrong one.
  virtual boost::asio::awaitable<korvel_core::Result<std::optional<std::string_view>>> next() = 0;
};

// A producer from a function: each call yields the next piece, nullopt at the end.
using PieceFunction = std::function<boost::asio::awaitable<korvel_core::Result<std::optional<std::string>>>()>;
std::unique_ptr<BodyStream> make_stream(std::optional<std::uint64_t> length, PieceFunction next);

class Body {
 public:
  Body() = default;
  // Text over give_back_bytes (memory.hpp) gives its memory back once the answer is done with it.
  Body(std::string text);
  // Bytes that outlive every answer (embedded files, fixed texts).
  Body(std::span<const unsigned char> static_bytes) : value_(static_bytes) {}
  // Immutable text shared with its owner (a cached answer): sent without a copy.
  Body(std::shared_ptr<const std::string> shared) : value_(std::move(shared)) {}
  Body(std::unique_ptr<BodyStream> stream) : value_(std::move(stream)) {}

  bool is_stream() const noexcept { return std::holds_alternative<std::unique_ptr<BodyStream>>(value_); }
  // The byte count when known (always, except for a stream of unknown length).
  std::optional<std::uint64_t> size() const;
  // The bytes of a body held in memory; empty for a stream.
  std::string_view bytes() const noexcept;
  // The producer of a streamed body, or null.
  BodyStream* stream() const noexcept;
  std::unique_ptr<BodyStream> take_stream() noexcept;

 private:
  std::variant<std::monostate, std::string, std::span<const unsigned char>, std::shared_ptr<const std::string>,
               std::unique_ptr<BodyStream>>
      value_;
};

struct Response {
  std::uint16_t status = 200;
  Headers headers;
  Body body;

  // An empty body.
  static Response empty(std::uint16_t status);
  static Response text(std::uint16_t status, std::string body, std::string_view content_type = "text/plain; charset=utf-8");
  // `body` is JSON text already written.
  static Response json(std::uint16_t status, std::string body);
  static Response json(std::uint16_t status, std::shared_ptr<const std::string> body);
  static Response stream(std::uint16_t status, std::unique_ptr<BodyStream> body);

  Response&& with_header(std::string_view name, std::string_view value) &&;
};

}  // namespace korvel_server::http
