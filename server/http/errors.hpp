// Fixed error answers of the server machinery itself, all in the ErrorBody form.
#pragma once

#include <string>
#include <string_view>

#include "server/http/response.hpp"
#include "server/http/router.hpp"

namespace korvel_server::errors {

// 404 with the plain text "not found": an "/api/..." path that no route has.
http::Response api_not_found(std::string_view path);
// 501 "not implemented" naming the route ("GET /api/player").
http::Response not_implemented(std::string_view route);
// A handler that always answers not_implemented(route).
http::Handler not_implemented_handler(std::string route);
// 403 "forbidden" with the reason as detail.
http::Response forbidden(std::string_view reason);

// A fallback that answers api_not_found for paths under "/api/" and hands every other path to
// `front_end`.
http::Handler api_aware_fallback(http::Handler front_end);

}  // namespace korvel_server::errors
