/*
 * Converts TOML text into an AppConfig and back, driven by the member lists that Boost.Describe
 * keeps for the records. On the way in, toml++ parses the text and Reader walks the tree:
 * read_object or read_array picks a member, and the member's type selects the `read` overload that
 * converts it. Reader tracks the current key path in path_, and a Step carries the first failure
 * straight up with that path. On the way out, value_text renders single values while write_table
 * recurses through the sub-records, appending to one string.
 */
#include "parser/config/config_toml.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>
#include <toml++/toml.h>

#include "parser/config/config_detail.hpp"

namespace korvel_parser::config {
namespace {

// Each record's name in messages and the members an array form may leave out come from the
// record's JSON options, so both file forms follow one declaration.
template <class T>
using Meta = korvel_core::json::detail::RecordMeta<T>;

template <class T>
using IsOptional = korvel_core::json::detail::is_optional<T>;

// A record is a type whose members Boost.Describe knows. Such types take the record overloads of
// `read` and are written as tables, so a new sub-record has to be described first.
template <class T>
constexpr bool is_record = boost::describe::has_describe_members<T>::value;

// A record member that the document writes as a table of its own.
template <class T>
constexpr bool is_table_member() {
  if constexpr (IsOptional<T>::value) return is_record<typename T::value_type>;
  else return is_record<T>;
}

// Members come in the order of the describe list. Array forms are filled and keys are written in
// that order, so reordering the list changes both.
template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

// ---- reading ----

struct Failure {
  std::string message;
  std::string path;
  toml::source_position at;
};
using Step = std::expected<void, Failure>;

using detail::found;

class Reader {
 public:
  Step read_root(const toml::table& root, AppConfig& out) { return read_object(root, out); }

 private:
  // Segments from the root to the value being read: member names, or indexes such as `[2]`.
  // Whoever pushes one pops it before returning, on failure too.
  std::vector<std::string> path_;

  std::string path_text() const {
    std::string text;
    for (const auto& segment : path_) {
      // Indexes join without a dot: `a`, `b`, `[0]`, `[1]` become `a.b[0][1]`.
      if (!text.empty() && segment.front() != '[') text += '.';
      text += segment;
    }
    return text;
  }

  // Has to be called while the offending value's segment is still on path_, because the path is
  // rendered here and not where the failure is reported.
  std::unexpected<Failure> fail(std::string message, const toml::node& at) const {
    return std::unexpected(Failure{std::move(message), path_text(), at.source().begin});
  }
  std::unexpected<Failure> invalid_type(const toml::node& at, std::string_view expected) const {
    return fail(fmt::format("invalid type: {}, expected {}", found(at), expected), at);
  }

  // Reads `node` into `out` with `segment` as the next step of the path.
  template <class T>
  Step read_at(std::string segment, const toml::node& node, T& out) {
    path_.push_back(std::move(segment));
    Step step = read(node, out);
    path_.pop_back();
    return step;
  }

  Step read(const toml::node& node, std::string& out) {
    if (const auto* text = node.as_string()) {
      out = text->get();
      return {};
    }
    return invalid_type(node, "a string");
  }

  Step read(const toml::node& node, bool& out) {
    if (const auto* flag = node.as_boolean()) {
      out = flag->get();
      return {};
    }
    return invalid_type(node, "a boolean");
  }

  template <class U>
    requires(std::is_same_v<U, std::uint32_t> || std::is_same_v<U, std::uint64_t>)
  Step read(const toml::node& node, U& out) {
    constexpr std::string_view width = sizeof(U) == 4 ? "u32" : "u64";
    const auto* integer = node.as_integer();
    if (!integer) return invalid_type(node, width);
    std::int64_t value = integer->get();
    // TOML integers are signed 64-bit. The sign is tested first because the cast would turn -1
    // into 2^64 - 1, which fits a u64. The second test then refuses 4294967296 for a u32.
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<U>::max())
      return fail(fmt::format("invalid value: integer `{}`, expected {}", value, width), node);
    out = static_cast<U>(value);
    return {};
  }

  Step read(const toml::node& node, std::vector<std::string>& out) {
    const auto* array = node.as_array();
    if (!array) return invalid_type(node, "a sequence");
    // Elements are collected aside, so `out` keeps its former value when one of them fails.
    std::vector<std::string> items(array->size());
    for (std::size_t i = 0; i < array->size(); ++i)
      if (auto step = read_at(fmt::format("[{}]", i), *array->get(i), items[i]); !step) return step;
    out = std::move(items);
    return {};
  }

  Step read(const toml::node& node, std::vector<HeaderPair>& out) {
    const auto* array = node.as_array();
    if (!array) return invalid_type(node, "a sequence");
    std::vector<HeaderPair> pairs(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      path_.push_back(fmt::format("[{}]", i));
      Step step = read_pair(*array->get(i), pairs[i]);
      path_.pop_back();
      if (!step) return step;
    }
    out = std::move(pairs);
    return {};
  }

  Step read_pair(const toml::node& node, HeaderPair& out) {
    const auto* pair = node.as_array();
    if (!pair) return invalid_type(node, "a tuple of size 2");
    // A third element would be dropped without a word; refuse it as a short pair is refused.
    if (pair->size() != 2) return fail(fmt::format("invalid length {}, expected a tuple of size 2", pair->size()), node);
    if (auto step = read_header_text("[0]", *pair->get(0), out.first); !step) return step;
    return read_header_text("[1]", *pair->get(1), out.second);
  }

  // Texts that end up in request headers: a CR or LF there would start a header of its own.
  template <class S>
  Step read_header_text(std::string segment, const toml::node& node, S& out) {
    if (auto step = read_at(segment, node, out); !step) return step;
    std::string_view text;
    if constexpr (IsOptional<S>::value) text = *out;
    else text = out;
    auto fault = header_text_fault(text);
    if (!fault) return {};
    // read_at has already popped the segment, so it goes back on for the message to name the same
    // value.
    path_.push_back(std::move(segment));
    auto failure = fail(std::string(*fault), node);
    path_.pop_back();
    return failure;
  }

  template <class E>
    requires std::is_enum_v<E>
  Step read(const toml::node& node, E& out) {
    const auto* text = node.as_string();
    if (!text) return invalid_type(node, fmt::format("enum {}", korvel_core::json::detail::type_name<E>()));
    auto value = korvel_core::json::enum_from_text<E>(text->get());
    if (!value)
      return fail(korvel_core::json::detail::unknown_variant_text(
                      text->get(), korvel_core::json::detail::EnumMeta<E>::expected()),
                  node);
    out = *value;
    return {};
  }

  Step read(const toml::node& node, std::optional<std::string>& out) {
    std::string text;
    if (auto step = read(node, text); !step) return step;
    out = std::move(text);
    return {};
  }

  template <class T>
    requires is_record<T>
  Step read(const toml::node& node, std::optional<T>& out) {
    // Starts from the record's own defaults, so a table that gives just some keys still yields a
    // complete record. The optional becomes set even by an empty table.
    T record{};
    if (auto step = read(node, record); !step) return step;
    out = std::move(record);
    return {};
  }

  template <class T>
    requires is_record<T>
  Step read(const toml::node& node, T& out) {
    if (const auto* table = node.as_table()) return read_object(*table, out);
    if (const auto* array = node.as_array()) return read_array(*array, out);
    return invalid_type(node, fmt::format("struct {}", Meta<T>::name));
  }

  // Goes from the keys in the text to the members. A key that matches no member leaves `step`
  // successful and is skipped; a member without a key keeps what `out` already held.
  template <class T>
  Step read_object(const toml::table& table, T& out) {
    // The table holds its keys sorted; the first failure must be the first in the text.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      // The column matters for inline tables: for `{ b = 1, a = 2 }` the table yields `a` first,
      // and the sort puts `b` back in front.
      const auto& x = a.first->source().begin;
      const auto& y = b.first->source().begin;
      return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    for (const auto& [key, value] : entries) {
      Step step;
      // mp_for_each cannot be left early, so the body runs for each member and returns at once
      // unless the name matches.
      boost::mp11::mp_for_each<Members<T>>([&](auto member) {
        if (key->str() != member.name) return;
        // The type test is made at compile time because read_header_text does not compile for,
        // say, a bool member. The names below are spelled out, so another root member meant for a
        // header must be added here to get the line-break check.
        if constexpr (std::is_same_v<T, AppConfig> &&
                      std::is_same_v<std::remove_cvref_t<decltype(out.*member.pointer)>, std::optional<std::string>>) {
          if (member.name == std::string_view("anilib_token") || member.name == std::string_view("shikimori_token") ||
              member.name == std::string_view("proxy")) {
            step = read_header_text(std::string(member.name), *value, out.*member.pointer);
            return;
          }
        }
        step = read_at(std::string(member.name), *value, out.*member.pointer);
      });
      if (!step) return step;
    }
    return {};
  }

  // Fills members by position: `[x, y]` gives x to the first member and y to the second. A member
  // past the end of the array keeps its default if the record's options allow that; otherwise the
  // read fails.
  template <class T>
  Step read_array(const toml::array& array, T& out) {
    std::size_t position = 0;
    Step step;
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
      if (!step) return;
      if (position < array.size()) {
        step = read_at(fmt::format("[{}]", position), *array.get(position), out.*member.pointer);
      } else if (!Meta<T>::defaulted[position]) {
        step = fail(fmt::format("invalid length {}, expected struct {} with {} elements", position, Meta<T>::name,
                                Meta<T>::size),
                    array);
      }
      ++position;
    });
    return step;
  }
};

// ---- writing ----

using Text = std::expected<std::optional<std::string>, std::string>;  // nothing: the key is left out

// Picks the simplest form that holds the text. `abc` and `it's` go in double quotes as they stand;
// `a"b` and `C:\dir` go in single quotes, where TOML has no escapes. A text with both kinds of
// quote, or with a control character other than tab, is escaped.
std::string toml_string(std::string_view text) {
  bool plain = true;    // fits a basic string as it stands
  bool literal = true;  // fits a literal string
  // Unsigned, because as negative signed chars the bytes of UTF-8 text would compare below 0x20
  // and pass for control characters.
  for (unsigned char c : text) {
    bool control = (c < 0x20 && c != '\t') || c == 0x7f;
    if (control || c == '"' || c == '\\') plain = false;
    if (control || c == '\'') literal = false;
  }
  if (plain) return fmt::format("\"{}\"", text);
  if (literal) return fmt::format("'{}'", text);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Arrays of two or more elements take a line per element after four spaces, at every depth.
std::string toml_array(const std::vector<std::string>& elements) {
  if (elements.empty()) return "[]";
  if (elements.size() == 1) return "[" + elements.front() + "]";
  std::string out = "[\n";
  // The last element gets a comma too, which TOML allows in arrays. Elements are finished TOML
  // text, so a nested array goes in with its own line breaks.
  for (const auto& element : elements) out += "    " + element + ",\n";
  return out + "]";
}

// These overloads mirror the ones of Reader::read; a new kind of member needs one on both sides.
Text value_text(const std::string& value) { return toml_string(value); }
Text value_text(bool value) { return std::string(value ? "true" : "false"); }
Text value_text(std::uint32_t value) { return fmt::format("{}", value); }
Text value_text(std::uint64_t value) {
  // TOML integers end at 2^63 - 1, so a larger number could not be read back.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(std::string("out-of-range value for u64 type"));
  return fmt::format("{}", value);
}
Text value_text(const std::optional<std::string>& value) {
  // An empty optional is a success with nothing to write, unlike the error case, and makes
  // write_table leave the key out.
  if (!value) return std::optional<std::string>{};
  return toml_string(*value);
}
Text value_text(const std::vector<std::string>& values) {
  std::vector<std::string> elements;
  for (const auto& value : values) elements.push_back(toml_string(value));
  return toml_array(elements);
}
Text value_text(const std::vector<HeaderPair>& pairs) {
  std::vector<std::string> elements;
  for (const auto& [name, value] : pairs) elements.push_back(toml_array({toml_string(name), toml_string(value)}));
  return toml_array(elements);
}
template <class E>
  requires std::is_enum_v<E>
Text value_text(E value) {
  return toml_string(korvel_core::json::enum_text(value));
}

// Writes plain keys in a first pass and sub-tables in a second. In TOML a key belongs to the
// nearest header above it, so a plain key written after a sub-table would land in that sub-table.
// `header` is the full dotted name of this table and is empty for the root, which gets no header
// line.
std::expected<void, std::string> write_table(std::string& out, const auto& record, const std::string& header) {
  using T = std::remove_cvref_t<decltype(record)>;
  if (!header.empty()) out += "\n[" + header + "]\n";
  std::expected<void, std::string> result;
  boost::mp11::mp_for_each<Members<T>>([&](auto member) {
    using M = std::remove_cvref_t<decltype(record.*member.pointer)>;
    if constexpr (!is_table_member<M>()) {
      if (!result) return;
      Text text = value_text(record.*member.pointer);
      if (!text) result = std::unexpected(text.error());
      else if (*text) out += fmt::format("{} = {}\n", member.name, **text);
    }
  });
  boost::mp11::mp_for_each<Members<T>>([&](auto member) {
    using M = std::remove_cvref_t<decltype(record.*member.pointer)>;
    if constexpr (is_table_member<M>()) {
      if (!result) return;
      std::string path = header.empty() ? std::string(member.name) : header + "." + member.name;
      if constexpr (IsOptional<M>::value) {
        // An unset record gets no header, since even an empty table would read back as a set
        // record full of defaults.
        if (const auto& value = record.*member.pointer) result = write_table(out, *value, path);
      } else {
        result = write_table(out, record.*member.pointer, path);
      }
    }
  });
  return result;
}

}  // namespace

korvel_core::Result<AppConfig> parse_config_toml(std::string_view text) {
  toml::table root;
  try {
    // toml++ reports syntax errors by throwing here; they become a Result like the reader's own
    // failures.
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return korvel_core::fail(fmt::format("{} at line {} column {}", error.description(), at.line, at.column),
                             korvel_core::ErrorKind::parse);
  }
  AppConfig config;
  Reader reader;
  if (auto step = reader.read_root(root, config); !step) {
    const Failure& failure = step.error();
    std::string where = failure.path.empty() ? "" : failure.path + ": ";
    return korvel_core::fail(fmt::format("{}{} at line {} column {}", where, failure.message, failure.at.line,
                                         failure.at.column),
                             korvel_core::ErrorKind::parse);
  }
  return config;
}

korvel_core::Result<std::string> config_to_toml(const AppConfig& config) {
  std::string out;
  // Text gathered before a failure is dropped, so the caller gets a whole document or an error.
  if (auto written = write_table(out, config, ""); !written) return korvel_core::fail(written.error());
  return out;
}

}  // namespace korvel_parser::config
