// Codec<T>: how one C++ type is written as JSON, turned into a Value and read from JSON text.
// This header has the codecs of the built-in kinds; record.hpp adds described records and
// enumerations. A type with a mapping of its own specialises Codec in this namespace:
//
//   template <> struct korvel_core::json::Codec<MyType> {
//     static void write(Writer& w, const MyType& v);
//     static Value to_value(const MyType& v);
//     static bool read(detail::Parser& p, MyType& out);  // false after p recorded the error
//   };
//
// Reading rules (messages as the local API's readers give them):
//   text        a JSON string only                      "invalid type: {}, expected a string"
//   flag        true/false only                         "... expected a boolean"
//   integers    whole numbers in range                  "invalid value: integer `-1`, expected u32",
//                                                       "invalid type: floating point `1.5`, expected u32"
//   floats      any number (f32 rounds the f64 read)    "... expected f64"
//   optional    null is absent, else the inner type
//   list        a JSON array                            "... expected a sequence"
//   map         a JSON object, a repeated key keeps its last value   "... expected a map"
//   pair        an array of exactly two                 "invalid length 1, expected a tuple of size 2"
//   Value       any JSON value
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/parser.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace korvel_core::json {

template <class T>
struct Codec;  // a type without a specialisation has no JSON mapping

template <class T>
concept Mapped = requires { sizeof(Codec<T>); };

namespace detail {

bool fail_number(Parser& p, const Number& n, std::string_view expected);
bool fail_length(Parser& p, std::size_t count, std::string_view expected);

// Reads the number under the cursor (or gives the type error / EOF error).
inline bool read_number(Parser& p, Number& n, std::string_view expected) {
  const int c = p.peek_ws();
  if (c == '-') {
    p.bump();
    return p.number(true, n);
  }
  if (c >= '0' && c <= '9') return p.number(false, n);
  if (c == Parser::eof) return p.fail_peek("EOF while parsing a value", ReadKind::syntax);
  return p.invalid_type(expected);
}

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  }
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// "Empty" for members left out when empty: an absent optional, an empty text or container.
template <class T>
bool is_empty(const T& v) {
  if constexpr (is_optional<T>::value)
    return !v.has_value();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false;
}

}  // namespace detail

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static Value to_value(bool v) { return Value(v); }
  static bool read(detail::Parser& p, bool& out) {
    const int c = p.peek_ws();
    if (c == 't') {
      p.bump();
      out = true;
      return p.ident("rue");
    }
    if (c == 'f') {
      p.bump();
      out = false;
      return p.ident("alse");
    }
    if (c == detail::Parser::eof) return p.fail_peek("EOF while parsing a value", ReadKind::syntax);
    return p.invalid_type("a boolean");
  }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static constexpr std::string_view name = detail::integer_name<I>();
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.i64(v);
    else
      w.u64(v);
  }
  static Value to_value(I v) { return Value(v); }
  static bool read(detail::Parser& p, I& out) {
    detail::Number n;
    if (!detail::read_number(p, n, name)) return false;
    using detail::Number;
    if (n.type == Number::Type::u64) {
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.u);
        return true;
      }
    } else if (n.type == Number::Type::i64) {
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          out = static_cast<I>(n.i);
          return true;
        }
      }
    }
    return detail::fail_number(p, n, name);
  }
};

template <class F>
  requires std::is_floating_point_v<F>
struct Codec<F> {
  static constexpr std::string_view name = sizeof(F) == 4 ? "f32" : "f64";
  static void write(Writer& w, F v) {
    if constexpr (sizeof(F) == 4)
      w.f32(v);
    else
      w.f64(static_cast<double>(v));
  }
  static Value to_value(F v) { return Value(static_cast<double>(v)); }
  static bool read(detail::Parser& p, F& out) {
    detail::Number n;
    if (!detail::read_number(p, n, name)) return false;
    using detail::Number;
    switch (n.type) {
      case Number::Type::u64: out = static_cast<F>(n.u); break;
      case Number::Type::i64: out = static_cast<F>(n.i); break;
      case Number::Type::f64: out = static_cast<F>(n.f); break;
    }
    return true;
  }
};

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v) { return Value(v); }
  static bool read(detail::Parser& p, std::string& out) {
    const int c = p.peek_ws();
    if (c == '"') {
      p.bump();
      out.clear();
      return p.string_into(out);
    }
    if (c == detail::Parser::eof) return p.fail_peek("EOF while parsing a value", ReadKind::syntax);
    return p.invalid_type("a string");
  }
};

// Written only (a view cannot own what it would read).
template <>
struct Codec<std::string_view> {
  static void write(Writer& w, std::string_view v) { w.string(v); }
  static Value to_value(std::string_view v) { return Value(v); }
};

template <>
struct Codec<Value> {
  static void write(Writer& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v) { return v; }
  static bool read(detail::Parser& p, Value& out) { return p.value(out); }
};

template <class T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
  static Value to_value(const std::optional<T>& v) {
    return v ? Codec<T>::to_value(*v) : Value();
  }
  static bool read(detail::Parser& p, std::optional<T>& out) {
    if (p.peek_ws() == 'n') {
      p.bump();
      out.reset();
      return p.ident("ull");
    }
    out.emplace();
    return Codec<T>::read(p, *out);
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static void write(Writer& w, const std::vector<T, A>& v) {
    w.begin_array();
    bool first = true;
    for (const auto& item : v) {
      w.element(first);
      first = false;
      Codec<T>::write(w, item);
    }
    w.end_array(v.empty());
  }
  static Value to_value(const std::vector<T, A>& v) {
    Array a;
    a.reserve(v.size());
    for (const auto& item : v) a.push_back(Codec<T>::to_value(item));
    return Value(std::move(a));
  }
  static bool read(detail::Parser& p, std::vector<T, A>& out) {
    const int c = p.peek_ws();
    if (c != '[') {
      if (c == detail::Parser::eof) return p.fail_peek("EOF while parsing a value", ReadKind::syntax);
      return p.invalid_type("a sequence");
    }
    if (!p.enter()) return false;
    p.bump();
    out.clear();
    bool first = true;
    for (std::size_t i = 0;; ++i) {
      const int r = p.next_element(first);
      if (r < 0) return false;
      if (r == 0) break;
      p.push_element(i);
      out.emplace_back();
      if (!Codec<T>::read(p, out.back())) return false;
      p.pop();
    }
    p.leave();
    return p.end_array();
  }
};

namespace detail {

template <class M>
struct MapCodec {
  using V = typename M::mapped_type;
  static void write(Writer& w, const M& m) {
    w.begin_object();
    bool first = true;
    for (const auto& [k, v] : m) {
      w.key(k, first);
      first = false;
      Codec<V>::write(w, v);
    }
    w.end_object(m.empty());
  }
  static Value to_value(const M& m) {
    Object o;
    for (const auto& [k, v] : m) o.insert_or_assign(k, Codec<V>::to_value(v));
    return Value(std::move(o));
  }
  static bool read(Parser& p, M& out) {
    const int c = p.peek_ws();
    if (c != '{') {
      if (c == Parser::eof) return p.fail_peek("EOF while parsing a value", ReadKind::syntax);
      return p.invalid_type("a map");
    }
    if (!p.enter()) return false;
    p.bump();
    out.clear();
    bool first = true;
    for (;;) {
      std::string_view key;
      const int r = p.next_key(first, key);
      if (r < 0) return false;
      if (r == 0) break;
      p.push_member(key);
      if (!p.colon()) return false;
      V v{};
      if (!Codec<V>::read(p, v)) return false;
      out.insert_or_assign(std::string(key), std::move(v));
      p.pop();
    }
    p.leave();
    return p.end_object();
  }
};

}  // namespace detail

template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> : detail::MapCodec<std::map<std::string, V, C, A>> {};
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>>
    : detail::MapCodec<std::unordered_map<std::string, V, H, E, A>> {};

// A pair is a two-element array (a pair of texts: ["Referer","https://..."]).
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    w.element(true);
    Codec<A>::write(w, v.first);
    w.element(false);
    Codec<B>::write(w, v.second);
    w.end_array(false);
  }
  static Value to_value(const std::pair<A, B>& v) {
    Array a;
    a.push_back(Codec<A>::to_value(v.first));
    a.push_back(Codec<B>::to_value(v.second));
    return Value(std::move(a));
  }
  static bool read(detail::Parser& p, std::pair<A, B>& out) {
    const int c = p.peek_ws();
    if (c != '[') {
      if (c == detail::Parser::eof) return p.fail_peek("EOF while parsing a value", ReadKind::syntax);
      return p.invalid_type("a tuple of size 2");
    }
    if (!p.enter()) return false;
    p.bump();
    bool first = true;
    int r = p.next_element(first);
    if (r < 0) return false;
    if (r == 0) return detail::fail_length(p, 0, "a tuple of size 2");
    p.push_element(0);
    if (!Codec<A>::read(p, out.first)) return false;
    p.pop();
    r = p.next_element(first);
    if (r < 0) return false;
    if (r == 0) return detail::fail_length(p, 1, "a tuple of size 2");
    p.push_element(1);
    if (!Codec<B>::read(p, out.second)) return false;
    p.pop();
    p.leave();
    return p.end_array();
  }
};

}  // namespace korvel_core::json
