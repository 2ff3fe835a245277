#include "server/http/error_body.hpp"

#include "core/json/value.hpp"
#include "core/json/write.hpp"

namespace korvel_server {
std::string ErrorBody::text(std::uint16_t status, std::string_view error, std::optional<std::string_view> detail) {
  // An object of the JSON core keeps its keys sorted: detail, error, status.
  auto body = korvel_core::json::Value::object().set("error", error).set("status", status);
  if (detail) body.set("detail", *detail);
  return korvel_core::json::to_json(body);
}

http::Response ErrorBody::answer(std::uint16_t status, std::string_view error, std::optional<std::string_view> detail) {
  return http::Response::json(status, text(status, error, detail));
}

http::Response ErrorBody::bad_request(const korvel_core::Error& error) { return answer(400, error.message()); }

}  // namespace korvel_server
