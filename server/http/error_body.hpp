// The one form of a route's own failure: a JSON object {"detail":…,"error":…,"status":…}, keys
// in that order, `detail` only when the route gives one, sent with the same HTTP status and
// Content-Type "application/json".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "server/http/response.hpp"

namespace korvel_server {

struct ErrorBody {
  // The JSON text alone.
  static std::string text(std::uint16_t status, std::string_view error, std::optional<std::string_view> detail = std::nullopt);
  // The complete answer.
  static http::Response answer(std::uint16_t status, std::string_view error,
                               std::optional<std::string_view> detail = std::nullopt);
  // 400 whose `error` is the error's own message, without its causes, and no `detail`.
  static http::Response bad_request(const korvel_core::Error& error);
};

}  // namespace korvel_server
