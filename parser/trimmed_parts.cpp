/*
 * Cuts a text into trimmed, non-empty pieces in one pass over its decoded characters.
 */
#include "parser/trimmed_parts.hpp"

#include "parser/regex.hpp"

namespace korvel_parser {

std::vector<std::string> collect_trimmed_parts(std::string_view text, char32_t separator) {
  std::vector<std::string> parts;
  std::size_t start = 0, pos = 0;
  auto take = [&](std::size_t end) {
    std::string_view piece = regex::trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) parts.emplace_back(piece);
  };
  while (pos < text.size()) {
    // The decoding call moves `pos` past the character, so the piece must end at the offset saved
    // here.
    std::size_t at = pos;
    if (regex::next_char(text, pos) == separator) {
      take(at);
      start = pos;
    }
  }
  take(text.size());
  return parts;
}

}  // namespace korvel_parser
