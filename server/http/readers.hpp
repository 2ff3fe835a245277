// Typed arguments of a handler, read from the request in the order the handler asks for them.
// Each reader gives the value, or the plain-text rejection to answer in the handler's place
// (400, 413, 415 or 422, "text/plain; charset=utf-8"), so nothing of the route's work happens:
//
//   router.put("/api/library/{id}", [](http::Request& req, http::RouteContext& ctx)
//                                       -> boost::asio::awaitable<http::Response> {
//     auto id = http::read_path<std::uint64_t>(ctx, "id");
//     if (!id) co_return std::move(id.error());
//     auto entry = co_await http::read_json_body<Entry>(req);
//     if (!entry) co_return std::move(entry.error());
//     ...
//     co_return http::json_answer(saved);
//   });
//
// Answers that write a record or a JSON value go through json_answer (compact text,
// "application/json").
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/json/request.hpp"
#include "core/json/write.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace korvel_server::http {

template <class T>
using Read = std::expected<T, Response>;

// The rejection as an answer.
Response rejection_answer(const korvel_core::json::Rejection& rejection);

// One path parameter of the matched pattern: std::string (UTF-8 checked) or an integer type
// ("Invalid URL: Cannot parse `abc` to a `u64`").
template <class T>
Read<T> read_path(const RouteContext& ctx, std::string_view name) {
  auto segment = ctx.param(name);
  auto value = korvel_core::json::path_param<T>(name, segment.value_or(std::string_view()));
  if (!value) return std::unexpected(rejection_answer(value.error()));
  return std::move(*value);
}

// Two path parameters read together ("... value at index 1 with value `x` to a `u64`").
template <class A, class B>
Read<std::pair<A, B>> read_path_pair(const RouteContext& ctx, std::string_view first, std::string_view second) {
  auto value = korvel_core::json::path_params<A, B>(first, ctx.param(first).value_or(std::string_view()), second,
                                                    ctx.param(second).value_or(std::string_view()));
  if (!value) return std::unexpected(rejection_answer(value.error()));
  return std::move(*value);
}

// A query record ("Failed to deserialize query string: ...").
template <class T>
Read<T> read_query(const Request& req) {
  auto value = korvel_core::json::read_query<T>(req.target());
  if (!value) return std::unexpected(rejection_answer(value.error()));
  return std::move(*value);
}

// The text-to-text form of the query; never fails.
inline std::map<std::string, std::string> read_query_map(const Request& req) {
  return korvel_core::json::query_map(req.target());
}

// The answer for a body that could not be read whole: 413 past the limit, 400 otherwise.
Response body_failure_answer(const BodyError& error);

// A JSON body read into T (a record, or korvel_core::json::Value): the media type first (415,
// the body left unread), then the whole body up to `limit` bytes, then the strict read.
template <korvel_core::json::Mapped T>
boost::asio::awaitable<Read<T>> read_json_body(Request& req, std::size_t limit = korvel_core::json::json_body_limit) {
  auto content_type = req.header("content-type");
  if (!korvel_core::json::is_json_content_type(content_type))
    co_return std::unexpected(rejection_answer(korvel_core::json::unsupported_media_type()));
  auto body = co_await req.read_body(limit);
  if (!body) co_return std::unexpected(body_failure_answer(body.error()));
  auto value = korvel_core::json::read_json_body<T>(content_type, *body, limit);
  if (!value) co_return std::unexpected(rejection_answer(value.error()));
  co_return std::move(*value);
}

// A record or JSON value written compactly as the answer.
template <korvel_core::json::Mapped T>
Response json_answer(const T& value, std::uint16_t status = 200) {
  return Response::json(status, korvel_core::json::to_json(value));
}

}  // namespace korvel_server::http
