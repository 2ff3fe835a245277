/*
 * Writes the JSON body shared by error answers by hand and wraps it in a response, with the same
 * status in the body and on the response.
 */
#include "server/error_body.hpp"

#include <fmt/format.h>

namespace korvel_server {
namespace {

// A JSON string: quote, backslash and the control characters escaped, everything else as its
// UTF-8 bytes.
void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
    // control characters below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += ch;
    }
  }
  out += '"';
}

}  // namespace

// Without a detail its key is left out, not set to null: 404 and `not found` give {"error":"not
// found","status":404}.
std::string ErrorBody::text(std::uint16_t status, std::string_view error, std::optional<std::string_view> detail) {
  std::string out;
  // Only an estimate; escapes may make the string grow further.
  out.reserve(32 + error.size() + (detail ? detail->size() : 0));
  out += '{';
  if (detail) {
    out += "\"detail\":";
    append_string(out, *detail);
    out += ',';
  }
  out += "\"error\":";
  append_string(out, error);
  out += ",\"status\":";
  out += fmt::format("{}", status);
  out += '}';
  return out;
}

http::Response ErrorBody::answer(std::uint16_t status, std::string_view error, std::optional<std::string_view> detail) {
  return http::Response::json(status, text(status, error, detail));
}

http::Response ErrorBody::bad_request(const korvel_core::Error& error) { return answer(400, error.message()); }

}  // namespace korvel_server
