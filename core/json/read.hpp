// Reading: one JSON value from text (whitespace around it allowed, nothing else), into a Value or
// into any mapped type, with the messages, field path, position and kind of ReadError.
#pragma once

#include <expected>
#include <string_view>

#include "core/error.hpp"
#include "core/json/codec.hpp"
#include "core/json/read_error.hpp"

namespace korvel_core::json {

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Any JSON value; objects keep the last value of a repeated key.
ReadResult<Value> parse(std::string_view text);

template <Mapped T>
ReadResult<T> from_json(std::string_view text) {
  detail::Parser p(text);
  T out{};
  if (!Codec<T>::read(p, out) || !p.finish()) return std::unexpected(p.take_error());
  return out;
}

// The same read as a program error value (ErrorKind::parse, message "... at line L column C"),
// for callers that pass failures on as korvel_core::Result.
template <Mapped T>
korvel_core::Result<T> from_json_result(std::string_view text) {
  auto r = from_json<T>(text);
  if (!r) return std::unexpected(r.error().to_error());
  return std::move(*r);
}

// Reads a mapped type from a value already parsed. Positions in errors refer to the value's
// compact text.
template <Mapped T>
ReadResult<T> from_value(const Value& v) {
  std::string text;
  Writer w(text);
  w.value(v);
  return from_json<T>(text);
}

}  // namespace korvel_core::json
