/*
 * Builds the middlewares that refuse or answer a request before it goes further in, or add headers
 * to what comes back. Each factory returns a lambda that owns its settings and either makes its
 * own answer or calls next. The access rules live in one function that returns a reason, shared by
 * the access layer and the preflight branch of the cross-origin layer, so both decide alike. The
 * body limit layer judges only the declared length and sets a cap, which takes effect when the
 * body is read.
 */
#include "server/http/layers.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "server/http/errors.hpp"

namespace korvel_server::http {
namespace {

constexpr std::string_view vary_value = "origin, access-control-request-method, access-control-request-headers";

constexpr std::array<std::string_view, 3> own_hosts = {"127.0.0.1", "localhost", "[::1]"};

// The port must be present and written as plain decimal: for 10300, "localhost:10300" passes,
// while "localhost" and "localhost:010300" fail. Splitting at the last colon keeps a bracketed
// address whole, so "[::1]:10300" gives "[::1]".
bool is_own_host(std::string_view host, std::uint16_t port) {
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  // The longest port, 65535, takes five characters. No terminator is written, so the length comes
  // from the returned end.
  char digits[8];
  auto end = fmt::format_to(digits, "{}", port);
  if (host.substr(colon + 1) != std::string_view(digits, static_cast<std::size_t>(end - digits))) return false;
  auto name = host.substr(0, colon);
  for (auto own : own_hosts)
    if (iequals(name, own)) return true;
  return false;
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  // At least one character must follow the scheme; an Origin of "null" fails here too.
  if (origin.size() <= scheme.size() || !iequals(origin.substr(0, scheme.size()), scheme)) return false;
  return is_own_host(origin.substr(scheme.size()), port);
}

// The authority of a target in absolute form, when the scheme is http; nothing for other forms.
// Empty when the scheme is another one (or missing), which no authority can make right.
std::optional<std::string_view> absolute_form_authority(std::string_view target) {
  if (target.empty() || target.front() == '/') return std::nullopt;
  constexpr std::string_view scheme = "http://";
  // An empty view is not the same as nullopt: the caller tests it as a host, and it fails there
  // for want of a colon. A target of "*" ends here as well.
  if (target.size() < scheme.size() || !iequals(target.substr(0, scheme.size()), scheme)) return std::string_view();
  auto rest = target.substr(scheme.size());
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool changes_state(Method m) { return m == Method::post || m == Method::put || m == Method::del; }

// An answer made without waiting; lets a layer that passes most requests straight on skip a
// coroutine frame of its own on that path.
boost::asio::awaitable<Response> ready(Response response) { co_return response; }

}  // namespace

Middleware cors_layer(CorsOptions options) {
  return [options = std::move(options)](Request& req, const Service& next) -> boost::asio::awaitable<Response> {
    // Points into the options captured by the lambda, so the middleware must outlive each
    // coroutine it starts.
    const std::string* allowed = nullptr;
    if (auto origin = req.header("origin"))
      for (const auto& a : options.allowed_origins)
        if (a == *origin) allowed = &a;
    Response res;
    if (req.method() == Method::options) {
      if (options.access) {
        if (auto refusal = access_refusal(req, *options.access)) co_return errors::forbidden(*refusal);
      }
      res = Response::empty(200);
      if (auto m = req.header("access-control-request-method")) res.headers.add("access-control-allow-methods", *m);
      if (auto h = req.header("access-control-request-headers")) res.headers.add("access-control-allow-headers", *h);
    } else {
      res = co_await next(req);
    }
    // Set replaces a value from an inner layer, while vary is added below so that an inner Vary
    // survives.
    if (allowed) res.headers.set("access-control-allow-origin", *allowed);
    res.headers.set("access-control-allow-credentials", "true");
    res.headers.add("vary", vary_value);
    co_return res;
  };
}

// "+12" gives 12; an empty text, "12 " or "1,2" gives nullopt, which the body limit layer treats
// as undeclared.
std::optional<std::uint64_t> declared_length(const Request& req) {
  auto value = req.header("content-length");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, so the test itself cannot wrap. With n at
    // 1844674407370955161, a digit of 5 still fits and gives the largest 64-bit value, while a 6
    // returns unlimited.
    if (n > (unlimited - digit) / 10) return unlimited;  // past any limit either way
    n = n * 10 + digit;
  }
  return n;
}

Middleware body_limit_layer(std::uint64_t limit) {
  return [limit](Request& req, const Service& next) -> boost::asio::awaitable<Response> {
    auto declared = declared_length(req);
    if (declared && *declared > limit) return ready(Response::text(413, "length limit exceeded"));
    // A declared length is at most the limit by now, so the cap can only get tighter.
    req.cap_body(declared ? *declared : limit);
    return next(req);
  };
}

std::optional<std::string> access_refusal(const Request& req, const AccessOptions& options) {
  std::string_view path = req.path();
  bool open = false;
  for (const auto& prefix : options.public_prefixes)
    if (path.starts_with(prefix)) open = true;
  if (!open) {
    if (!req.peer().loopback) return fmt::format("peer {} is not on the loopback", req.peer().address);
    auto host = req.header("host");
    if (!host || !is_own_host(*host, options.port)) return fmt::format("host `{}` is not this server", host.value_or(""));
    // A client may name the server in the target instead of Host; that name must pass too.
    if (auto authority = absolute_form_authority(req.target()); authority && !is_own_host(*authority, options.port))
      return fmt::format("target `{}` does not name this server", req.target());
  }
  // This check also covers the public prefixes, which skip only the peer and host rules above.
  if (changes_state(req.method()) || std::ranges::find(options.effectful_reads, path) != options.effectful_reads.end()) {
    auto origin = req.header("origin");
    // A request without an Origin passes; only one that is present and foreign is refused.
    if (origin && !is_own_origin(*origin, options.port)) return fmt::format("origin `{}` is not allowed", *origin);
  }
  return std::nullopt;
}

Middleware access_layer(AccessOptions options) {
  return [options = std::move(options)](Request& req, const Service& next) -> boost::asio::awaitable<Response> {
    auto refusal = access_refusal(req, options);
    // The answer goes into ready by value, because the coroutine may run after this lambda has
    // returned and its locals are gone.
    if (refusal) return ready(errors::forbidden(*refusal));
    return next(req);
  };
}

}  // namespace korvel_server::http
