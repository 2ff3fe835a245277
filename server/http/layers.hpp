// The layers that wrap the router, outermost first: cross-origin, body limit, the request log
// (request_log.hpp), the access rules; see service.hpp for how they are stacked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/service.hpp"

namespace korvel_server::http {

struct AccessOptions {
  std::uint16_t port = 10300;  // the port of the server's own origin and Host
  // Paths any peer may reach, with any Host: the stream routes that casting receivers fetch.
  std::vector<std::string> public_prefixes{"/api/stream/"};
  // Paths whose reads have effects (a datagram sweep of the network, a cleared slot, a request
  // taken): their every method is refused a foreign Origin, as the writing methods are.
  std::vector<std::string> effectful_reads{};
};

struct CorsOptions {
  // Origins whose requests get Access-Control-Allow-Origin, compared byte for byte.
  std::vector<std::string> allowed_origins{"http://127.0.0.1:10300"};
  // The access rules a preflight must pass before it is answered, as every other method passes
  // them before its route; nothing: preflights are not checked here.
  std::optional<AccessOptions> access = std::nullopt;
};

// OPTIONS that passes the access rules (when given) is answered here at once, a refused one
// gets 403 as access_layer gives it: 200, empty body, Access-Control-Allow-Methods and -Headers
// mirroring the request's Access-Control-Request-Method and -Headers when it has them. Every
// answer, those of the inner layers included, gets Access-Control-Allow-Credentials "true",
// Vary "origin, access-control-request-method, access-control-request-headers", and
// Access-Control-Allow-Origin when the request's Origin is allowed.
Middleware cors_layer(CorsOptions options);

inline constexpr std::uint64_t default_body_limit = 8 * 1024 * 1024;

// A declared Content-Length above `limit` is answered at once with 413 "length limit exceeded"
// (text/plain), the body unread and nothing inside called. Otherwise the body is capped at the
// declared length, or at `limit` when none is declared.
Middleware body_limit_layer(std::uint64_t limit = default_body_limit);

// The declared Content-Length when it reads as a whole number: visible ASCII digits, an optional
// leading "+". nullopt when absent or not such a number.
std::optional<std::uint64_t> declared_length(const Request& req);

// Why a request is refused, or nullopt when it may pass:
// - a peer off the loopback, outside the public prefixes;
// - outside the public prefixes, a Host other than 127.0.0.1, localhost or [::1] with the port
//   (a guard against DNS rebinding), or a target in absolute form ("http://host/path") whose
//   scheme is not http or whose authority is not such a host;
// - a POST, PUT or DELETE, or any request to one of the effectful reads, whose Origin is not
//   http:// with one of those hosts and the port.
std::optional<std::string> access_refusal(const Request& req, const AccessOptions& options);

// Answers a refused request with 403 and an ErrorBody ("forbidden", the reason as detail).
Middleware access_layer(AccessOptions options);

}  // namespace korvel_server::http
