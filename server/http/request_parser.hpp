// The parser of a request's head and body, on Beast's: used by the connection, and by the fuzz
// target of the request head. Beast is in this header: include it in .cpp files only.
#pragma once

#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "server/http/request.hpp"

namespace korvel_server::http::detail {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Parses straight into the request's own head and body: no message object in between.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  RequestHead head;
  std::string body;
  bool discard = false;  // drop body bytes instead of keeping them

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version,
                       beast::error_code&) override {
    head.method.assign(method.data(), method.size());
    head.target.assign(target.data(), target.size());
    head.version = version == 10 ? 10 : 11;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = bhttp::error::bad_version; }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    head.headers.add(name, value);
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    if (length && *length <= 1024 * 1024 && !discard) body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view piece, beast::error_code&) override {
    if (!discard) body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece, beast::error_code&) override {
    if (!discard) body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

}  // namespace korvel_server::http::detail
