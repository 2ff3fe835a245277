/*
 * Turns a recorded failure into text for callers to show, with the field path in front when it has
 * a named segment.
 */
#include "core/json/read_error.hpp"

namespace korvel_core::json {

std::string ReadError::path_text() const {
  if (path.empty()) return ".";
  std::string out;
  // Empty only before the first segment. An index takes no separator, so member a, element 2 and
  // member b give a[2].b.
  const char* separator = "";
  for (const PathSegment& s : path) {
    if (s.type != PathSegment::Type::element) out += separator;
    switch (s.type) {
      case PathSegment::Type::element:
        out += '[';
        out += std::to_string(s.index);
        out += ']';
        break;
      case PathSegment::Type::member:
      case PathSegment::Type::variant: out += s.name; break;
      case PathSegment::Type::unknown: out += '?'; break;
    }
    separator = ".";
  }
  return out;
}

bool ReadError::has_named_path() const noexcept {
  for (const PathSegment& s : path)
    if (s.type != PathSegment::Type::unknown) return true;
  // A path of unknown segments alone counts as unnamed, so detail leaves it out.
  return false;
}

std::string ReadError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string ReadError::detail() const {
  if (!has_named_path()) return text();
  return path_text() + ": " + text();
}

}  // namespace korvel_core::json
