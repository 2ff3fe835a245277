// Writing: compact JSON text of any mapped type (records in declaration order, Value objects in
// key order), the pretty form, and the conversion into a Value (records become objects, whose
// members then come out in key order).
#pragma once

#include <string>

#include "core/json/codec.hpp"

namespace korvel_core::json {

// Appends the compact text of v to out.
template <Mapped T>
void write_json(std::string& out, const T& v) {
  Writer w(out);
  Codec<T>::write(w, v);
}

// The compact text of v, in a buffer that starts with room for 128 bytes.
template <Mapped T>
std::string to_json(const T& v) {
  std::string out;
  out.reserve(128);
  write_json(out, v);
  return out;
}

// Two spaces per level, "key": value, closing brackets on their own lines, [] and {} for empty
// containers, no line break at the end.
template <Mapped T>
std::string to_json_pretty(const T& v) {
  std::string out;
  out.reserve(128);
  Writer w(out, true);
  Codec<T>::write(w, v);
  return out;
}

template <Mapped T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

}  // namespace korvel_core::json
