// Records and enumerations mapped from their Boost.Describe declaration.
//
// A record is a plain, default-constructible struct described once:
//
//   struct Subtitle { std::string url; std::string label; std::string lang; };
//   BOOST_DESCRIBE_STRUCT(Subtitle, (), (url, label, lang))
//
// It is written as an object with its members in declaration order ({"url":..,"label":..,
// "lang":..}), and read from an object (members in any order, unknown keys skipped, a repeated key
// "duplicate field `url`", a missing one "missing field `url`", a missing optional member absent)
// or from the array form (the members' values in declaration order).
//
// Per-record options: a constexpr function named json_options, taking a pointer to the record,
// in the record's own namespace (found by argument-dependent lookup). Field lists are member
// names separated by blanks; "*" means every member. Names are checked at compile time.
//
//   constexpr korvel_core::json::RecordOptions json_options(const Subtitle*) {
//     return {.defaults = "lang"};
//   }
//
// Enumerations: BOOST_DESCRIBE_ENUM gives the variants; the text on the wire is the enumerator's
// name unless json_options gives a table (texts in declaration order, blank-separated):
//
//   enum class StreamKind { Hls, Dash, Direct, Mpd };
//   BOOST_DESCRIBE_ENUM(StreamKind, Hls, Dash, Direct, Mpd)
//   constexpr korvel_core::json::EnumOptions json_options(const StreamKind*) {
//     return {.texts = "hls dash direct mpd"};
//   }
//
// An enumeration is read from its text or from {"text":null}; enum_text() gives the wire text
// ("hls") and enum_name() the enumerator's own name ("Hls") for debug texts.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>

#include "core/json/codec.hpp"

namespace korvel_core::json {

struct RecordOptions {
  // The name in messages ("struct Name"); empty: the C++ type's own name without namespaces.
  std::string_view name = {};
  // Members that take the default-constructed record's value when missing (object form) or
  // when the array form ends before them. Without this, a missing optional member is absent in
  // the object form and every other missing member is an error.
  std::string_view defaults = {};
  // Members left out of the written object when empty (absent optional, empty text or list).
  std::string_view omit_empty = {};
  // Record-typed members whose own members stand at this record's level, on writing and on
  // reading. Reading buffers the members that are not this record's own and reads the flattened
  // record from them when the object closes; such a record is read in object form only.
  std::string_view flatten = {};
  // "member=key member2=key2": the key on the wire where it cannot be the C++ member's name.
  std::string_view rename = {};
  // The array form is refused ("invalid type: sequence, expected struct Name").
  bool object_only = false;
  // Written with its keys in ascending byte order instead of declaration order.
  bool sorted = false;
};

struct EnumOptions {
  // Wire texts of the variants in declaration order; empty: the enumerators' names.
  std::string_view texts = {};
  // "alias=Enumerator ...": further texts read as that variant (never written).
  std::string_view aliases = {};
  // Texts listed by "unknown variant `x`, expected ..."; empty: the wire texts, then the aliases.
  std::string_view expected = {};
};

// A record may also check itself after reading: a function json_check(const Record&) found by
// argument-dependent lookup that returns std::optional<std::string>; a message fails the read as a
// data error standing at the end of the record's value.

namespace detail {

// Words of a blank-separated list.
constexpr std::size_t word_count(std::string_view list) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    if (i == list.size()) break;
    ++n;
    while (i < list.size() && list[i] != ' ') ++i;
  }
  return n;
}
constexpr std::string_view word_at(std::string_view list, std::size_t index) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    if (i == list.size()) break;
    const std::size_t start = i;
    while (i < list.size() && list[i] != ' ') ++i;
    if (n++ == index) return list.substr(start, i - start);
  }
  return {};
}
constexpr bool has_word(std::string_view list, std::string_view word) {
  for (std::size_t i = 0; i < word_count(list); ++i) {
    const std::string_view w = word_at(list, i);
    if (w == "*" || w == word) return true;
  }
  return false;
}
// "a=b": the part before or after "=".
constexpr std::string_view left_of(std::string_view pair) { return pair.substr(0, pair.find('=')); }
constexpr std::string_view right_of(std::string_view pair) {
  const auto eq = pair.find('=');
  return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
}

template <class T>
constexpr std::string_view type_name() {
  // "... [with T = ns::Name; ...]" (g++) or "... [T = ns::Name]" (clang).
  constexpr std::string_view f = __PRETTY_FUNCTION__;
  constexpr std::size_t start = f.find("T = ") + 4;
  constexpr std::size_t stop = f.find_first_of(";]", start);
  constexpr std::string_view full = f.substr(start, stop - start);
  constexpr std::size_t colon = full.rfind("::");
  return colon == std::string_view::npos ? full : full.substr(colon + 2);
}

template <class T>
constexpr RecordOptions record_options() {
  if constexpr (requires { json_options(static_cast<const T*>(nullptr)); })
    return json_options(static_cast<const T*>(nullptr));
  else
    return RecordOptions{};
}
template <class E>
constexpr EnumOptions enum_options() {
  if constexpr (requires { json_options(static_cast<const E*>(nullptr)); })
    return json_options(static_cast<const E*>(nullptr));
  else
    return EnumOptions{};
}

template <class T>
using members_of =
    boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

template <class D>
constexpr std::string_view name_of() {
  return D::name;
}

template <class T>
struct RecordMeta {
  using Members = members_of<T>;
  static constexpr std::size_t size = boost::mp11::mp_size<Members>::value;
  static constexpr RecordOptions options = record_options<T>();
  static constexpr std::string_view name = options.name.empty() ? type_name<T>() : options.name;

  static constexpr std::array<std::string_view, size> members =
      []<template <class...> class L, class... D>(L<D...>) {
        return std::array<std::string_view, size>{name_of<D>()...};
      }(Members{});

  static constexpr std::array<std::string_view, size> keys = [] {
    std::array<std::string_view, size> k = members;
    for (std::size_t i = 0; i < word_count(options.rename); ++i) {
      const auto pair = word_at(options.rename, i);
      for (auto& key : k)
        if (key == left_of(pair)) key = right_of(pair);
    }
    return k;
  }();

  static constexpr std::array<bool, size> flags(std::string_view list) {
    std::array<bool, size> f{};
    for (std::size_t i = 0; i < size; ++i) f[i] = has_word(list, members[i]);
    return f;
  }
  static constexpr std::array<bool, size> defaulted = flags(options.defaults);
  static constexpr std::array<bool, size> omitted = flags(options.omit_empty);
  static constexpr std::array<bool, size> flattened = flags(options.flatten);
  static constexpr bool has_flatten = [] {
    for (bool b : flattened)
      if (b) return true;
    return false;
  }();
  static constexpr bool object_only = options.object_only || has_flatten;

  // Every name in the option lists must be a member.
  static constexpr bool names_known(std::string_view list, bool pairs) {
    for (std::size_t i = 0; i < word_count(list); ++i) {
      std::string_view w = word_at(list, i);
      if (pairs) {
        if (right_of(w).empty()) return false;
        w = left_of(w);
      }
      if (w == "*" && !pairs) continue;
      bool found = false;
      for (auto m : members) found = found || m == w;
      if (!found) return false;
    }
    return true;
  }
  static_assert(names_known(options.defaults, false), "json_options: unknown member in defaults");
  static_assert(names_known(options.omit_empty, false), "json_options: unknown member in omit_empty");
  static_assert(names_known(options.flatten, false), "json_options: unknown member in flatten");
  static_assert(names_known(options.rename, true), "json_options: bad rename (member=key)");

  // Index of the member (not a flattened one) with this key, or size.
  static std::size_t lookup(std::string_view key) noexcept {
    for (std::size_t i = 0; i < size; ++i)
      if (!flattened[i] && keys[i].size() == key.size() && keys[i] == key) return i;
    return size;
  }
};

template <class T, class D>
using member_type = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;

// Messages of record reading, out of line.
bool fail_missing(Parser& p, std::string_view key);
bool fail_duplicate(Parser& p, std::string_view key);
bool fail_record_length(Parser& p, std::size_t count, std::string_view name, std::size_t fields);
bool fail_record_type(Parser& p, std::string_view name);
bool fail_check(Parser& p, std::string message);
bool fail_unknown_variant(Parser& p, std::string_view text, const std::vector<std::string_view>& expected);
// "unknown variant `x`, expected `a`", "... `a` or `b`", "... one of `a`, `b`, `c`".
std::string unknown_variant_text(std::string_view text, const std::vector<std::string_view>& expected);

struct Buffered {
  std::string_view key;
  std::size_t begin;
  std::size_t end;
};

// Types whose own text is the text of their Value: scalars other than 32-bit floats, texts,
// enumerations, and optionals of these.
template <class M>
constexpr bool writes_as_its_value() {
  if constexpr (is_optional<M>::value)
    return writes_as_its_value<typename M::value_type>();
  else
    return std::is_same_v<M, bool> || (std::is_integral_v<M> && !std::is_same_v<M, char>) ||
           std::is_same_v<M, double> || std::is_same_v<M, std::string> ||
           boost::describe::has_describe_enumerators<M>::value;
}

template <class T>
struct RecordCodec {
  using Meta = RecordMeta<T>;
  using Members = typename Meta::Members;
  static constexpr std::size_t N = Meta::size;

  static void write(Writer& w, const T& v) {
    if constexpr (Meta::options.sorted) {
      if constexpr (Meta::has_flatten)
        w.value(to_value(v));
      else
        write_sorted(w, v);
    } else {
      w.begin_object();
      bool first = true;
      write_members(w, v, first);
      w.end_object(first);
    }
  }

  static void write_members(Writer& w, const T& v, bool& first) {
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<N>>([&](auto I) {
      using D = boost::mp11::mp_at_c<Members, I>;
      using M = member_type<T, D>;
      const M& m = v.*D::pointer;
      if constexpr (Meta::flattened[I]) {
        RecordCodec<M>::write_members(w, m, first);
      } else {
        if constexpr (Meta::omitted[I])
          if (is_empty(m)) return;
        w.key(Meta::keys[I], first);
        first = false;
        Codec<M>::write(w, m);
      }
    });
  }

  // Member indices in ascending byte order of their keys, as a Value's object holds them.
  static constexpr std::array<std::size_t, N> key_order = [] {
    std::array<std::size_t, N> order{};
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    for (std::size_t i = 1; i < N; ++i)
      for (std::size_t j = i; j > 0 && Meta::keys[order[j]] < Meta::keys[order[j - 1]]; --j)
        std::swap(order[j], order[j - 1]);
    return order;
  }();
  static constexpr bool keys_distinct = [] {
    for (std::size_t i = 1; i < N; ++i)
      if (Meta::keys[key_order[i]] == Meta::keys[key_order[i - 1]]) return false;
    return true;
  }();

  // The text that to_value(v) writes, without building the Value. A member whose text could
  // change on its way through a Value (a record, a container, a 32-bit float) still takes it.
  static void write_sorted(Writer& w, const T& v) {
    static_assert(!Meta::has_flatten, "a record with flattened members is sorted through its Value");
    static_assert(keys_distinct, "two members write the same key");
    w.begin_object();
    bool first = true;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<N>>([&](auto J) {
      constexpr std::size_t I = key_order[J];
      using D = boost::mp11::mp_at_c<Members, I>;
      using M = member_type<T, D>;
      const M& m = v.*D::pointer;
      if constexpr (Meta::omitted[I])
        if (is_empty(m)) return;
      w.key(Meta::keys[I], first);
      first = false;
      if constexpr (writes_as_its_value<M>())
        Codec<M>::write(w, m);
      else
        w.value(Codec<M>::to_value(m));
    });
    w.end_object(first);
  }

  static Value to_value(const T& v) {
    Object o;
    add_members(o, v);
    return Value(std::move(o));
  }

  static void add_members(Object& o, const T& v) {
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<N>>([&](auto I) {
      using D = boost::mp11::mp_at_c<Members, I>;
      using M = member_type<T, D>;
      const M& m = v.*D::pointer;
      if constexpr (Meta::flattened[I]) {
        RecordCodec<M>::add_members(o, m);
      } else {
        if constexpr (Meta::omitted[I])
          if (is_empty(m)) return;
        o.insert_or_assign(std::string(Meta::keys[I]), Codec<M>::to_value(m));
      }
    });
  }

  static bool read(Parser& p, T& out) {
    const int c = p.peek_ws();
    T tmp{};
    if (c == '{') {
      if (!p.enter()) return false;
      p.bump();
      if (!read_object(p, tmp)) return false;
      p.leave();
      if (!p.end_object()) return false;
    } else if (c == '[' && !Meta::object_only) {
      if (!p.enter()) return false;
      p.bump();
      if (!read_array(p, tmp)) return false;
      p.leave();
      if (!p.end_array()) return false;
    } else if (c == Parser::eof) {
      return p.fail_peek("EOF while parsing a value", ReadKind::syntax);
    } else {
      return fail_record_type(p, Meta::name);
    }
    if constexpr (requires { json_check(std::declval<const T&>()); }) {
      std::optional<std::string> problem = json_check(std::as_const(tmp));
      if (problem) return fail_check(p, std::move(*problem));
    }
    out = std::move(tmp);
    return true;
  }

  static bool read_member(Parser& p, T& out, std::size_t index) {
    return boost::mp11::mp_with_index<N>(index, [&](auto I) {
      using D = boost::mp11::mp_at_c<Members, I>;
      if constexpr (Meta::flattened[I]) {
        return false;  // never looked up
      } else {
        return Codec<member_type<T, D>>::read(p, out.*D::pointer);
      }
    });
  }

  static void reset_optional(T& out, std::size_t index) {
    boost::mp11::mp_with_index<N>(index, [&](auto I) {
      using D = boost::mp11::mp_at_c<Members, I>;
      if constexpr (is_optional<member_type<T, D>>::value) (out.*D::pointer).reset();
    });
  }

  static constexpr std::array<bool, N> optional_members = []<template <class...> class L, class... D>(L<D...>) {
    return std::array<bool, N>{is_optional<member_type<T, D>>::value...};
  }(Members{});

  // After the members: defaults, absent optionals, or the first missing member.
  static bool finish_members(Parser& p, T& out, const std::array<bool, N>& seen) {
    for (std::size_t i = 0; i < N; ++i) {
      if (seen[i] || Meta::flattened[i] || Meta::defaulted[i]) continue;
      if (optional_members[i]) {
        reset_optional(out, i);
        continue;
      }
      return fail_missing(p, Meta::keys[i]);
    }
    return true;
  }

  static bool read_object(Parser& p, T& out) {
    std::array<bool, N> seen{};
    [[maybe_unused]] std::vector<Buffered> rest;
    bool first = true;
    for (;;) {
      std::string_view key;
      const int r = p.next_key(first, key);
      if (r < 0) return false;
      if (r == 0) break;
      const std::size_t i = Meta::lookup(key);
      if (i == N) {
        p.push_member(key);
        if (!p.colon()) return false;
        if constexpr (Meta::has_flatten) {
          p.peek_ws();
          const std::size_t begin = p.offset();
          if (!p.skip_value(true)) return false;
          rest.push_back({key, begin, p.offset()});
        } else {
          if (!p.skip_value()) return false;
        }
        p.pop();
        continue;
      }
      if (seen[i]) return fail_duplicate(p, Meta::keys[i]);
      seen[i] = true;
      p.push_member(key);
      if (!p.colon()) return false;
      if (!read_member(p, out, i)) return false;
      p.pop();
    }
    if constexpr (Meta::has_flatten) {
      // Declaration order: own members' checks and the flattened parts interleaved.
      bool ok = true;
      boost::mp11::mp_for_each<boost::mp11::mp_iota_c<N>>([&](auto I) {
        if (!ok) return;
        using D = boost::mp11::mp_at_c<Members, I>;
        if constexpr (Meta::flattened[I]) {
          ok = RecordCodec<member_type<T, D>>::read_buffered(p, out.*D::pointer, rest);
        } else if (!seen[I] && !Meta::defaulted[I]) {
          if constexpr (is_optional<member_type<T, D>>::value)
            (out.*D::pointer).reset();
          else
            ok = fail_missing(p, Meta::keys[I]);
        }
      });
      return ok;
    } else {
      return finish_members(p, out, seen);
    }
  }

  // The flattened part, from the members buffered by the enclosing record. Failures stand where
  // the enclosing parser is (the end of the object) with the enclosing record's path.
  static bool read_buffered(Parser& p, T& out, const std::vector<Buffered>& rest) {
    static_assert(!Meta::has_flatten, "a flattened record cannot flatten again");
    T tmp{};
    std::array<bool, N> seen{};
    for (const Buffered& b : rest) {
      const std::size_t i = Meta::lookup(b.key);
      if (i == N) continue;
      if (seen[i]) return fail_duplicate(p, Meta::keys[i]);
      seen[i] = true;
      Parser sub(p.text().substr(b.begin, b.end - b.begin));
      if (!read_member(sub, tmp, i)) {
        ReadError e = sub.take_error();
        return p.fail_here(std::move(e.message), e.kind);
      }
    }
    if (!finish_members(p, tmp, seen)) return false;
    out = std::move(tmp);
    return true;
  }

  static bool read_array(Parser& p, T& out) {
    bool first = true;
    std::size_t count = 0;
    for (std::size_t i = 0; i < N; ++i) {
      const int r = p.next_element(first);
      if (r < 0) return false;
      if (r == 0) {
        if (Meta::defaulted[i]) continue;
        return fail_record_length(p, count, Meta::name, N);
      }
      p.push_element(i);
      if (!read_member(p, out, i)) return false;
      p.pop();
      ++count;
    }
    return true;
  }
};

template <class E>
struct EnumMeta {
  using Enumerators = boost::describe::describe_enumerators<E>;
  static constexpr std::size_t size = boost::mp11::mp_size<Enumerators>::value;
  static constexpr EnumOptions options = enum_options<E>();

  static constexpr std::array<E, size> values = []<template <class...> class L, class... D>(L<D...>) {
    return std::array<E, size>{D::value...};
  }(Enumerators{});
  static constexpr std::array<std::string_view, size> names =
      []<template <class...> class L, class... D>(L<D...>) {
        return std::array<std::string_view, size>{name_of<D>()...};
      }(Enumerators{});
  static constexpr std::array<std::string_view, size> texts = [] {
    std::array<std::string_view, size> t = names;
    if (!options.texts.empty())
      for (std::size_t i = 0; i < size; ++i) t[i] = word_at(options.texts, i);
    return t;
  }();
  static_assert(options.texts.empty() || word_count(options.texts) == size,
                "json_options: one text per variant");

  static constexpr std::size_t alias_count = word_count(options.aliases);
  static constexpr std::array<std::pair<std::string_view, std::size_t>, alias_count> aliases = [] {
    std::array<std::pair<std::string_view, std::size_t>, alias_count> a{};
    for (std::size_t i = 0; i < alias_count; ++i) {
      const auto w = word_at(options.aliases, i);
      a[i].first = left_of(w);
      a[i].second = size;
      for (std::size_t j = 0; j < size; ++j)
        if (names[j] == right_of(w)) a[i].second = j;
    }
    return a;
  }();
  static constexpr bool aliases_known = [] {
    for (const auto& a : aliases)
      if (a.second == size) return false;
    return true;
  }();
  static_assert(aliases_known, "json_options: alias of an unknown enumerator");

  static std::vector<std::string_view> expected() {
    std::vector<std::string_view> e;
    if (!options.expected.empty()) {
      for (std::size_t i = 0; i < word_count(options.expected); ++i)
        e.push_back(word_at(options.expected, i));
    } else {
      e.assign(texts.begin(), texts.end());
      for (const auto& a : aliases) e.push_back(a.first);
    }
    return e;
  }

  static std::size_t index_of(E v) noexcept {
    for (std::size_t i = 0; i < size; ++i)
      if (values[i] == v) return i;
    return size;
  }
  static std::optional<E> from_text(std::string_view text) noexcept {
    for (std::size_t i = 0; i < size; ++i)
      if (texts[i] == text) return values[i];
    for (const auto& a : aliases)
      if (a.first == text) return values[a.second];
    return std::nullopt;
  }
};

template <class E>
struct EnumCodec {
  using Meta = EnumMeta<E>;

  static void write(Writer& w, E v) {
    const std::size_t i = Meta::index_of(v);
    if (i == Meta::size)
      w.null();
    else
      w.string(Meta::texts[i]);
  }
  static Value to_value(E v) {
    const std::size_t i = Meta::index_of(v);
    return i == Meta::size ? Value() : Value(Meta::texts[i]);
  }

  static bool variant(Parser& p, E& out, std::string_view& text) {
    if (!p.key(text)) return false;
    const auto v = Meta::from_text(text);
    if (!v) return fail_unknown_variant(p, text, Meta::expected());
    out = *v;
    return true;
  }

  static bool read(Parser& p, E& out) {
    const int c = p.peek_ws();
    if (c == '"') {
      p.bump();
      std::string_view text;
      return variant(p, out, text);
    }
    if (c == '{') {
      if (!p.enter()) return false;
      p.bump();
      const int k = p.peek_ws();
      if (k == Parser::eof) return p.fail_peek("EOF while parsing a value", ReadKind::syntax);
      if (k != '"') return p.invalid_type("variant identifier");
      p.bump();
      std::string_view text;
      if (!variant(p, out, text)) return false;
      if (!p.colon()) return false;
      p.push_variant(text);
      const int u = p.peek_ws();
      if (u == 'n') {
        p.bump();
        if (!p.ident("ull")) return false;
      } else if (u == Parser::eof) {
        return p.fail_peek("EOF while parsing a value", ReadKind::syntax);
      } else {
        return p.invalid_type("unit");
      }
      p.pop();
      p.leave();
      const int e = p.peek_ws();
      if (e == '}') {
        p.bump();
        return true;
      }
      if (e == Parser::eof) return p.fail_here("EOF while parsing an object", ReadKind::syntax);
      return p.fail_here("expected value", ReadKind::syntax);
    }
    if (c == Parser::eof) return p.fail_peek("EOF while parsing a value", ReadKind::syntax);
    return p.fail_peek("expected value", ReadKind::syntax);
  }
};

}  // namespace detail

template <class T>
  requires(boost::describe::has_describe_members<T>::value && std::is_class_v<T>)
struct Codec<T> : detail::RecordCodec<T> {};

template <class E>
  requires boost::describe::has_describe_enumerators<E>::value
struct Codec<E> : detail::EnumCodec<E> {};

// Appends the record's compact text with its keys in ascending byte order (its nested records
// and containers as their Values write them), whatever its own options say: the text of
// to_value(v), without building the Value.
template <class T>
  requires(boost::describe::has_describe_members<T>::value && std::is_class_v<T>)
void write_sorted(Writer& w, const T& v) {
  detail::RecordCodec<T>::write_sorted(w, v);
}

// The wire text of a variant ("hls"); empty for a value that is no variant.
template <class E>
  requires boost::describe::has_describe_enumerators<E>::value
std::string_view enum_text(E v) noexcept {
  const std::size_t i = detail::EnumMeta<E>::index_of(v);
  return i == detail::EnumMeta<E>::size ? std::string_view{} : detail::EnumMeta<E>::texts[i];
}

// The enumerator's own name ("Hls"), for debug texts.
template <class E>
  requires boost::describe::has_describe_enumerators<E>::value
std::string_view enum_name(E v) noexcept {
  const std::size_t i = detail::EnumMeta<E>::index_of(v);
  return i == detail::EnumMeta<E>::size ? std::string_view{} : detail::EnumMeta<E>::names[i];
}

// The variant with this wire text (or alias), matched exactly.
template <class E>
  requires boost::describe::has_describe_enumerators<E>::value
std::optional<E> enum_from_text(std::string_view text) noexcept {
  return detail::EnumMeta<E>::from_text(text);
}

// The name a record has in messages ("DebugMode").
template <class T>
constexpr std::string_view record_name() {
  return detail::RecordMeta<T>::name;
}

}  // namespace korvel_core::json
