// The HTTP client's JSON operations for records of the caller's own (any type the JSON core
// maps): kept apart so that only their users pay for the record machinery.
#pragma once

#include <string>
#include <string_view>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "parser/net/http_client.hpp"

namespace korvel_parser::http_client {

namespace detail {

template <class T>
asio::awaitable<Result<T>> get_json_as(HttpClient client, std::string url, HeaderMap headers) {
  auto text = co_await client.get_text(url, headers);
  if (!text) co_return std::unexpected(std::move(text).error());
  auto value = korvel_core::json::from_json<T>(*text);
  if (!value) co_return std::unexpected(invalid_json(url, *text, value.error()));
  co_return std::move(*value);
}

template <class T>
asio::awaitable<Result<T>> response_json_as(Response response) {
  auto bytes = co_await response.read_all();
  if (!bytes) co_return std::unexpected(std::move(bytes).error());
  auto value = korvel_core::json::from_json<T>(*bytes);
  if (!value) co_return std::unexpected(undecodable_body(value.error()));
  co_return std::move(*value);
}

}  // namespace detail

// Overloads rather than default arguments: a defaulted HeaderMap would be a temporary inside the
// caller's co_await expression (g++ 12).

// HttpClient::get_json read into T: the same attempts, and the same error texts.
template <class T>
asio::awaitable<Result<T>> get_json_as(const HttpClient& client, std::string_view url) {
  return detail::get_json_as<T>(client, std::string(url), HeaderMap{});
}
template <class T>
asio::awaitable<Result<T>> get_json_as(const HttpClient& client, std::string_view url, const HeaderMap& headers) {
  return detail::get_json_as<T>(client, std::string(url), headers);
}

// HttpClient::post_json with the body written from a record (members in declaration order).
template <class T>
asio::awaitable<Result<Response>> post_json(const HttpClient& client, std::string_view url, const T& body) {
  std::string text = korvel_core::json::to_json(body);
  return client.post_json_text(url, text);
}
template <class T>
asio::awaitable<Result<Response>> post_json(const HttpClient& client, std::string_view url, const T& body,
                                            const HeaderMap& headers) {
  std::string text = korvel_core::json::to_json(body);
  return client.post_json_text(url, text, headers);
}

// HttpClient::response_json read into T.
template <class T>
asio::awaitable<Result<T>> response_json_as(Response& response) {
  return detail::response_json_as<T>(std::move(response));
}

}  // namespace korvel_parser::http_client
