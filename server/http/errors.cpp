#include "server/http/errors.hpp"

#include "server/http/error_body.hpp"

namespace korvel_server::errors {

// The same plain text as the front end gives a missing file, so no unknown API path reads as a page.
http::Response api_not_found(std::string_view) { return http::Response::text(404, "not found"); }

http::Response not_implemented(std::string_view route) { return ErrorBody::answer(501, "not implemented", route); }

http::Handler not_implemented_handler(std::string route) {
  return [route = std::move(route)](http::Request&, http::RouteContext&) -> boost::asio::awaitable<http::Response> {
    co_return not_implemented(route);
  };
}

http::Response forbidden(std::string_view reason) { return ErrorBody::answer(403, "forbidden", reason); }

http::Handler api_aware_fallback(http::Handler front_end) {
  return [front_end = std::move(front_end)](http::Request& req,
                                            http::RouteContext& ctx) -> boost::asio::awaitable<http::Response> {
    if (req.path().starts_with("/api/")) co_return api_not_found(req.path());
    co_return co_await front_end(req, ctx);
  };
}

}  // namespace korvel_server::errors
