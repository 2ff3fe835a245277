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
// Declaring routes (handlers are coroutines that never throw; a failure is an answer; a free
// function of the same signature serves as well as a lambda):
//
//   http::Router router;
//   router.get("/api/catalog/{id}", [](http::Request& req, http::RouteContext& ctx)
//                                       -> boost::asio::awaitable<http::Response> {
//     auto state = ctx.state<AppState>();                  // a clone of the attached handle
//     auto id = http::read_path<std::string>(ctx, "id");   // readers.hpp: the value or the rejection
//     if (!id) co_return std::move(id.error());
//     co_return http::json_answer(details);                // or ErrorBody::answer(502, "...", detail)
//   });
//   router.fallback(errors::api_aware_fallback(serve_front_end));
//   router.attach(app_state);                              // std::shared_ptr<AppState>, before serving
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
#include "server/http/route_context.hpp"
#include "server/http/response.hpp"
#include "server/http/service.hpp"

namespace korvel_server::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request&, RouteContext&)>;

namespace detail {
struct RouteTable;
}  // namespace detail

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
