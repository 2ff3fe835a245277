// A failed read of JSON text: the message, where in the document it arose (field path) and where in
// the text (line and column), and whether the text was malformed (syntax) or well-formed JSON that
// does not fit the type being read (data). Request readers answer 400 for the first, 422 for the
// second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


namespace korvel_core {
class Error;
}

namespace korvel_core::json {

enum class ReadKind : std::uint8_t { syntax, data };

struct PathSegment {
  enum class Type : std::uint8_t { member, element, variant, unknown };
  Type type = Type::unknown;
  std::string name;       // member key or variant text
  std::size_t index = 0;  // element index

  bool operator==(const PathSegment&) const = default;
};

struct ReadError {
  std::string message;             // "missing field `on`"
  std::vector<PathSegment> path;   // outermost first
  std::size_t line = 0;            // from 1; 0 when the error has no position
  std::size_t column = 0;          // bytes from the start of the line
  ReadKind kind = ReadKind::syntax;

  bool is_syntax() const noexcept { return kind == ReadKind::syntax; }
  bool is_data() const noexcept { return kind == ReadKind::data; }

  // "episodes[2].num"; "." for an empty path, "?" for a segment without a name.
  std::string path_text() const;
  // True when at least one segment has a name (members, elements, variants).
  bool has_named_path() const noexcept;
  // "message at line L column C" (the message alone when there is no position).
  std::string text() const;
  // The path and ": " when it has a named segment, then text(): the detail of a body rejection.
  std::string detail() const;
  // As a program error (kind parse) whose message is text().
  korvel_core::Error to_error() const;
};

}  // namespace korvel_core::json
