// The router: routes of (method, path pattern, handler), a fallback for every path no pattern
// matches, and a state handle that every handler can take.
//
// Patterns are "/"-separated segments, each literal ("genres") or a parameter ("{id}") that
// matches exactly one non-empty segment. A literal is preferred to a parameter at the same place
// ("/api/catalog/genres" never reaches "/api/catalog/{id}"); when the literal branch leads
// nowhere, the parameter branch is tried. Paths match exactly: no trailing-slash or case
// folding, and literals are compared with the path as received (percent-escapes as they stand).
// Handlers receive parameters percent-decoded, as bytes (not checked for UTF-8; the typed readers
// do that).
//
// Dispatch: a path no pattern matches goes to the fallback, whatever the method. A matching path
// answers with the handler of the request's method; a path with a GET handler answers HEAD with
// it (the connection drops the body). A matching path without a handler for the method answers
// 405 with an empty body and `Allow` listing the path's methods in registration order, HEAD
// right after GET, joined by "," ("GET,HEAD,POST"). OPTIONS never gets here when the
// cross-origin layer is in front.
//
// Declaring routes (handlers are coroutines that never throw; a failure is an answer):
//
//   http::Router router;
//   router.get("/api/catalog/{id}", [](http::Request& req, http::RouteContext& ctx)
//                                       -> boost::asio::awaitable<http::Response> {
//     auto state = ctx.state<AppState>();    // a clone of the attached handle
//     std::string_view id = *ctx.param("id");  // percent-decoded
//     co_return http::Response::json(200, "{}");
//   });
//   router.fallback(serve_front_end);
//   router.attach(app_state);                   // std::shared_ptr<AppState>, before serving
//   http::Service service = router.service();
//
// Registering a second handler for the same method and pattern, or two patterns that differ only
// in a parameter's name, is a programming error: it stops the program with a message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/service.hpp"

namespace korvel_server::http {

class RouteContext;
using Handler = std::function<boost::asio::awaitable<Response>(Request&, RouteContext&)>;

namespace detail {
struct RouteTable;
[[noreturn]] void state_type_mismatch(const std::type_info& wanted, const std::type_info* held);
}  // namespace detail

// What a handler receives besides the request: the matched parameters and the attached state.
class RouteContext {
 public:
  using Params = std::vector<std::pair<std::string_view, std::string>>;  // name, decoded value

  RouteContext() = default;
  RouteContext(std::string_view pattern, Params params, std::shared_ptr<void> state, const std::type_info* type)
      : pattern_(pattern), params_(std::move(params)), state_(std::move(state)), state_type_(type) {}

  // The decoded value of a parameter of the matched pattern.
  std::optional<std::string_view> param(std::string_view name) const;
  // Every parameter, in pattern order.
  const Params& params() const noexcept { return params_; }
  // The pattern that matched ("/api/catalog/{id}"); empty for the fallback.
  std::string_view pattern() const noexcept { return pattern_; }

  // A clone of the state handle attached to the router; null when none is attached. Asking for
  // another type than the one attached is a programming error that stops the program.
  template <class T>
  std::shared_ptr<T> state() const {
    if (!state_) return nullptr;
    if (*state_type_ != typeid(T)) detail::state_type_mismatch(typeid(T), state_type_);
    return std::static_pointer_cast<T>(state_);
  }

 private:
  std::string_view pattern_;
  Params params_;
  std::shared_ptr<void> state_;
  const std::type_info* state_type_ = nullptr;
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  Router& route(Method method, std::string_view pattern, Handler handler);
  Router& get(std::string_view pattern, Handler handler) { return route(Method::get, pattern, std::move(handler)); }
  Router& post(std::string_view pattern, Handler handler) { return route(Method::post, pattern, std::move(handler)); }
  Router& put(std::string_view pattern, Handler handler) { return route(Method::put, pattern, std::move(handler)); }
  Router& del(std::string_view pattern, Handler handler) { return route(Method::del, pattern, std::move(handler)); }
  // The answer for every path that no pattern matches; without one, 404 with an empty body.
  Router& fallback(Handler handler);

  // Gives every handler (and the fallback) this state handle through RouteContext::state<T>().
  template <class T>
  Router& attach(std::shared_ptr<T> state) {
    return attach_erased(std::static_pointer_cast<void>(std::move(state)), &typeid(T));
  }

  // The `Allow` text of the path a pattern registers, or nullopt when no route has that
  // pattern.
  std::optional<std::string> allow(std::string_view pattern) const;

  // The service that dispatches over the routes. It keeps what the router holds now; later
  // changes to this router do not reach it.
  Service service() const;

 private:
  Router& attach_erased(std::shared_ptr<void> state, const std::type_info* type);
  std::shared_ptr<detail::RouteTable> table_;
};

// Percent-decodes one path segment; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace korvel_server::http
