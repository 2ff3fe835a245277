// The readers between an HTTP request and a route handler, free of any HTTP library: the JSON
// body, the query string and the path parameters. Each gives the typed value or the Rejection to
// answer in the handler's place (plain text, "text/plain; charset=utf-8").
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/utf8.hpp"

namespace korvel_core::json {

struct Rejection {
  unsigned status = 400;
  std::string body;

  static constexpr std::string_view content_type = "text/plain; charset=utf-8";
  bool operator==(const Rejection&) const = default;
};

// JSON bodies are read whole up to this many bytes; a longer one is refused with 413. One limit
// for every JSON body, the same as the router's request-body limit, so that a library export can
// always be imported back.
inline constexpr std::size_t json_body_limit = 8'388'608;

// True when the Content-Type value (nullopt: no header) is visible ASCII and tabs and names an
// "application" media type whose subtype (up to its last "+") or suffix (after it) is "json",
// letter case aside, parameters allowed.
bool is_json_content_type(std::optional<std::string_view> content_type) noexcept;

Rejection unsupported_media_type();                  // 415 "Expected request with `Content-Type: application/json`"
Rejection body_too_large();                          // 413 "Failed to buffer the request body: length limit exceeded"
Rejection body_read_failed(std::string_view reason); // 400 "Failed to buffer the request body: {reason}"
// 400 "Failed to parse the request body as JSON: {detail}" (syntax) or
// 422 "Failed to deserialize the JSON body into the target type: {detail}" (data).
Rejection body_rejection(const ReadError& error);

// The JSON-body reader: media type, size cap, then the strict read of the whole body. A router
// that buffers the body itself stops at `limit` bytes and answers body_too_large() or
// body_read_failed() in place of calling this.
template <Mapped T>
std::expected<T, Rejection> read_json_body(std::optional<std::string_view> content_type,
                                           std::string_view body, std::size_t limit = json_body_limit) {
  if (!is_json_content_type(content_type)) return std::unexpected(unsupported_media_type());
  if (body.size() > limit) return std::unexpected(body_too_large());
  auto value = from_json<T>(body);
  if (!value) return std::unexpected(body_rejection(value.error()));
  return std::move(*value);
}

// ---- Query strings ----

// The decoded pairs of the query (the target's part after the first "?"), in order: split at
// "&", empty pieces skipped, name and value split at the first "=", "+" as a blank, percent
// escapes decoded, bad UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target);

// The text-to-text form: a name given again replaces the earlier value. Never fails.
std::map<std::string, std::string> query_map(std::string_view target);

namespace detail {

// A query value read into a field; the message on failure ("invalid digit found in string").
std::optional<std::string> query_integer(std::string_view text, bool is_signed, std::uint64_t max,
                                         std::int64_t min, std::uint64_t& u, std::int64_t& i);
std::optional<std::string> query_bool(std::string_view text, bool& out);
std::optional<std::string> query_float(std::string_view text, double& out);
Rejection query_rejection(std::string_view field, std::string_view message);

template <class T>
std::optional<std::string> query_value(std::string_view text, T& out) {
  if constexpr (is_optional<T>::value) {
    out.emplace();
    return query_value(text, *out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.assign(text);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    return query_bool(text, out);
  } else if constexpr (std::is_integral_v<T>) {
    std::uint64_t u = 0;
    std::int64_t i = 0;
    auto problem = query_integer(text, std::is_signed_v<T>, std::numeric_limits<T>::max(),
                                 static_cast<std::int64_t>(std::numeric_limits<T>::min()), u, i);
    if (!problem) out = std::is_signed_v<T> ? static_cast<T>(i) : static_cast<T>(u);
    return problem;
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    auto problem = query_float(text, d);
    if (!problem) out = static_cast<T>(d);
    return problem;
  } else if constexpr (boost::describe::has_describe_enumerators<T>::value) {
    auto v = EnumMeta<T>::from_text(text);
    if (!v) return unknown_variant_text(text, EnumMeta<T>::expected());
    out = *v;
    return std::nullopt;
  } else {
    static_assert(sizeof(T) == 0, "query records hold texts, numbers, flags and enumerations");
  }
}

}  // namespace detail

// The record form: fields by exact name, other names ignored, a field named twice "duplicate
// field `x`", a field not named takes its default / is absent when optional / "missing field
// `x`"; a value that does not read fails with "x: " and the reason. Rejection 400
// "Failed to deserialize query string: ...".
template <class T>
  requires boost::describe::has_describe_members<T>::value
std::expected<T, Rejection> read_query(std::string_view target) {
  using Meta = detail::RecordMeta<T>;
  using Members = typename Meta::Members;
  constexpr std::size_t N = Meta::size;
  T out{};
  std::array<bool, N> seen{};
  for (const auto& [name, value] : query_pairs(target)) {
    const std::size_t i = Meta::lookup(name);
    if (i == N) continue;
    if (seen[i]) return std::unexpected(detail::query_rejection({}, "duplicate field `" + name + "`"));
    seen[i] = true;
    std::optional<std::string> problem = boost::mp11::mp_with_index<N>(i, [&](auto I) {
      using D = boost::mp11::mp_at_c<Members, I>;
      return detail::query_value(value, out.*D::pointer);
    });
    if (problem) return std::unexpected(detail::query_rejection(name, *problem));
  }
  std::optional<Rejection> missing;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<N>>([&](auto I) {
    using D = boost::mp11::mp_at_c<Members, I>;
    if (missing || seen[I] || Meta::defaulted[I]) return;
    if constexpr (detail::is_optional<detail::member_type<T, D>>::value)
      (out.*D::pointer).reset();
    else
      missing = detail::query_rejection({}, "missing field `" + std::string(Meta::keys[I]) + "`");
  });
  if (missing) return std::unexpected(std::move(*missing));
  return out;
}

// ---- Path parameters (each already percent-decoded by the router) ----

namespace detail {

Rejection path_invalid_utf8(std::string_view name);
Rejection path_cannot_parse(std::string_view segment, std::string_view type);
Rejection path_cannot_parse_at(std::size_t index, std::string_view segment, std::string_view type);

// Decimal with an optional leading "+" (and "-" for signed types), digits only, in range.
template <class T>
std::optional<T> path_number(std::string_view s) noexcept {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  else if constexpr (std::is_signed_v<T>) {
    if (!s.empty() && s[0] == '-' && s.size() > 1 && s[1] >= '0' && s[1] <= '9') {
      T v{};
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
      return v;
    }
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

template <class T>
constexpr std::string_view path_type_name() {
  return integer_name<T>();
}

}  // namespace detail

// One parameter: std::string (taken unchanged) or an integer type. Rejection 400
// "Invalid URL: Invalid UTF-8 in `name`" or "Invalid URL: Cannot parse `abc` to a `u64`".
template <class T>
std::expected<T, Rejection> path_param(std::string_view name, std::string_view segment) {
  if (!utf8::is_valid(segment)) return std::unexpected(detail::path_invalid_utf8(name));
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string(segment);
  } else {
    auto v = detail::path_number<T>(segment);
    if (!v) return std::unexpected(detail::path_cannot_parse(segment, detail::path_type_name<T>()));
    return *v;
  }
}

// Two parameters read together: "Invalid URL: Cannot parse value at index 1 with value `x` to a
// `u64`".
template <class A, class B>
std::expected<std::pair<A, B>, Rejection> path_params(std::string_view name0, std::string_view segment0,
                                                      std::string_view name1, std::string_view segment1) {
  if (!utf8::is_valid(segment0)) return std::unexpected(detail::path_invalid_utf8(name0));
  if (!utf8::is_valid(segment1)) return std::unexpected(detail::path_invalid_utf8(name1));
  std::pair<A, B> out;
  if constexpr (std::is_same_v<A, std::string>) {
    out.first.assign(segment0);
  } else {
    auto v = detail::path_number<A>(segment0);
    if (!v) return std::unexpected(detail::path_cannot_parse_at(0, segment0, detail::path_type_name<A>()));
    out.first = *v;
  }
  if constexpr (std::is_same_v<B, std::string>) {
    out.second.assign(segment1);
  } else {
    auto v = detail::path_number<B>(segment1);
    if (!v) return std::unexpected(detail::path_cannot_parse_at(1, segment1, detail::path_type_name<B>()));
    out.second = *v;
  }
  return out;
}

}  // namespace korvel_core::json
