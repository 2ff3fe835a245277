// The request a layer or handler sees: method, target, headers, the peer, and a body that is read
// only when someone asks for it (so a refused request never makes the server read its body).
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "server/http/connection_limits.hpp"
#include "server/http/headers.hpp"
#include "server/http/route_context.hpp"

namespace korvel_server::http {

enum class Method : std::uint8_t { get, head, post, put, del, options, patch, trace, connect, other };

// GET, HEAD, ... by their exact upper-case names; anything else is Method::other.
Method parse_method(std::string_view token) noexcept;
// "GET", "HEAD", ...; empty for Method::other.
std::string_view method_name(Method method) noexcept;

// The other end of the connection.
struct Peer {
  std::string address;  // "127.0.0.1", "::1"
  std::uint16_t port = 0;
  bool loopback = true;  // on the loopback (127.0.0.0/8, ::1, or ::ffff:127.0.0.0/104)

  static Peer from_address(std::string address, std::uint16_t port);
};

// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses given as text; false for anything
// else, an unreadable text included.
bool is_loopback_address(std::string_view address) noexcept;

enum class BodyErrorKind : std::uint8_t {
  length_limit,  // the body is longer than the reader's limit or the request's cap
  read,          // the connection failed or closed before the body's end
};
struct BodyError {
  BodyErrorKind kind;
  std::string message;  // "length limit exceeded" for length_limit; the failure's text otherwise
};
// The whole body, owned by the request; valid while the request lives.
using BodyResult = std::expected<std::string_view, BodyError>;

inline constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

namespace detail {
// Where a request read from a connection gets its body; implemented by the connection.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads the rest of the body; fails with length_limit once more than `limit` bytes come.
  virtual boost::asio::awaitable<std::expected<std::string, BodyError>> read_all(std::uint64_t limit) = 0;
};
}  // namespace detail

struct RequestHead {
  std::string method;  // the token as received
  std::string target;  // the request target as received, query included
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  Peer peer;
  // The connection's place in the server's limits, which outlives the request; null for a
  // request made in memory, or when the server counts nothing.
  const ConnectionLimits::Ticket* admission = nullptr;
};

class Request {
 public:
  // A request made in memory (tests, internal calls): the body is given whole.
  explicit Request(RequestHead head, std::string body = {});
  // The same from its parts, from 127.0.0.1 over HTTP/1.1.
  Request(std::string method, std::string target, Headers headers = {}, std::string body = {});
  // A request whose body, when `has_body`, still waits on the connection.
  Request(RequestHead head, detail::BodySource& source, bool has_body);

  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;

  Method method() const noexcept { return method_; }
  // The method token exactly as received ("GET", or a non-standard token).
  std::string_view method_text() const noexcept { return head_.method; }
  std::string_view target() const noexcept { return head_.target; }
  // The path component of the target as received (not percent-decoded), without the query;
  // "/" when the target's path is empty; empty when the target has neither path nor scheme.
  std::string_view path() const noexcept;
  // The text after the first '?', without it; empty when there is none.
  std::string_view query() const noexcept;
  unsigned version() const noexcept { return head_.version; }
  const Headers& headers() const noexcept { return head_.headers; }
  std::optional<std::string_view> header(std::string_view name) const { return head_.headers.get(name); }
  const Peer& peer() const noexcept { return head_.peer; }
  const ConnectionLimits::Ticket* admission() const noexcept { return head_.admission; }

  // Whether the request carries a body (a Content-Length above 0, or chunked coding).
  bool has_body() const noexcept { return has_body_; }
  // Lowers the most the body may hold; reading past it fails with a length-limit error.
  void cap_body(std::uint64_t cap) noexcept;
  std::uint64_t body_cap() const noexcept { return cap_; }

  // Reads the whole body, at most `limit` bytes (and never more than the cap). A second call
  // gives the same body back. An empty body for a request without one.
  boost::asio::awaitable<BodyResult> read_body(std::uint64_t limit = unlimited);

  // What the router matched; set by the router before it calls a handler.
  RouteContext& route() noexcept { return route_; }

 private:
  RequestHead head_;
  Method method_;
  detail::BodySource* source_ = nullptr;
  bool has_body_ = false;
  bool body_read_ = false;
  std::uint64_t cap_ = unlimited;
  std::string body_;
  std::optional<BodyError> body_error_;
  RouteContext route_;
};

}  // namespace korvel_server::http
