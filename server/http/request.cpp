/*
 * Interprets the request line, judges whether a peer is on the loopback, and hands out the body. A
 * request made in memory starts with its body marked as read, while one from a connection leaves
 * it to the first read_body call. That call stores either the text or the error, and later calls
 * answer from what was stored. Caps set beforehand by cap_body bound every read.
 */
#include "server/http/request.hpp"

#include <algorithm>

#include <arpa/inet.h>

namespace korvel_server::http {
namespace {

// The order must match the Method enum, since indexes are cast both ways. Method::other equals the
// table's size, 9, and so has no name.
constexpr std::string_view method_names[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT"};

}  // namespace

Method parse_method(std::string_view token) noexcept {
  for (std::size_t i = 0; i < std::size(method_names); ++i)
    if (token == method_names[i]) return static_cast<Method>(i);
  return Method::other;
}

std::string_view method_name(Method method) noexcept {
  auto i = static_cast<std::size_t>(method);
  return i < std::size(method_names) ? method_names[i] : std::string_view();
}

bool is_loopback_address(std::string_view address) noexcept {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // A mapped address holds its IPv4 octets in bytes 12 to 15, so byte 12 is the first one.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

Peer Peer::from_address(std::string address, std::uint16_t port) {
  // Worked out before the address is moved away in the next statement.
  bool loopback = is_loopback_address(address);
  return Peer{std::move(address), port, loopback};
}

Request::Request(RequestHead head, std::string body)
    : head_(std::move(head)), method_(parse_method(head_.method)), has_body_(!body.empty()), body_read_(true),
      body_(std::move(body)) {}

Request::Request(std::string method, std::string target, Headers headers, std::string body)
    : Request(RequestHead{std::move(method), std::move(target), 11, std::move(headers), Peer{"127.0.0.1", 0, true}},
              std::move(body)) {}

// Without a body it counts as already read, so the source is never asked. The source is not owned
// and must outlive the reading.
Request::Request(RequestHead head, detail::BodySource& source, bool has_body)
    : head_(std::move(head)), method_(parse_method(head_.method)), source_(&source), has_body_(has_body),
      body_read_(!has_body) {}

std::string_view Request::path() const noexcept {
  std::string_view t = head_.target;
  auto q = t.find('?');
  // Cutting the query first keeps a "://" or slash inside it from being taken for part of the
  // path.
  std::string_view before_query = t.substr(0, q);
  if (t.empty()) return {};
  if (t.front() == '/') return before_query;
  if (t.front() == '?') return "/";
  // Absolute form: scheme "://" authority path.
  auto scheme_end = before_query.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  auto rest = before_query.substr(scheme_end + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  return rest.substr(slash);
}

std::string_view Request::query() const noexcept {
  std::string_view t = head_.target;
  auto q = t.find('?');
  if (q == std::string_view::npos) return {};
  auto query = t.substr(q + 1);
  // "/a?x=1#y" gives "x=1".
  return query.substr(0, query.find('#'));
}

void Request::cap_body(std::uint64_t cap) noexcept { cap_ = std::min(cap_, cap); }

boost::asio::awaitable<BodyResult> Request::read_body(std::uint64_t limit) {
  std::uint64_t effective = std::min(limit, cap_);
  if (!body_read_) {
    // Set before the wait, so a failed read is not tried again on a partly consumed connection.
    body_read_ = true;
    auto got = co_await source_->read_all(effective);
    if (got) body_ = std::move(*got);
    else body_error_ = std::move(got.error());
  }
  if (body_error_) co_return std::unexpected(*body_error_);
  // Catches a body given in memory, or read earlier under a larger limit. This error is not
  // stored, so a later call with enough room still gets the body.
  if (body_.size() > effective) co_return std::unexpected(BodyError{BodyErrorKind::length_limit, "length limit exceeded"});
  co_return std::string_view(body_);
}

}  // namespace korvel_server::http
