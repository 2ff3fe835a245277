// Regular expressions over the pages outside sites send us, on RE2 so that matching stays linear
// in the text whatever the page holds.
//
// Patterns are written in the usual Perl style. `\d`, `\s` and `\w` (and their negations) match
// their Unicode classes, so they work on Cyrillic text: `\d` is any decimal digit (Nd), `\s` the
// White_Space characters, `\w` letters, marks, decimal digits, letter numbers, connector
// punctuation and the two joiners. `\b` is RE2's boundary between ASCII word characters and the
// rest. Matching is leftmost-first: the earliest start wins, greedy and lazy quantifiers and
// alternatives behave as in a backtracking engine. "." does not match a line break, "[^>]" does.
//
// RE2 refuses counted repetitions above 1000 ("{0,3000}"); such a window is scanned by hand with
// `take_chars`, which counts characters, not bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvel_parser::regex {

// Byte offsets of a match in the searched text.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// The groups of one match, as views into the searched text. Group 0 is the whole match.
class Captures {
 public:
  Captures() = default;
  Captures(std::vector<std::optional<std::string_view>> groups, Span span)
      : groups_(std::move(groups)), span_(span) {}

  // 1 + the number of capture groups of the pattern.
  std::size_t size() const noexcept { return groups_.size(); }
  // The text of group i; nullopt when the group did not take part or the pattern has no such group.
  std::optional<std::string_view> get(std::size_t i) const noexcept {
    return i < groups_.size() ? groups_[i] : std::nullopt;
  }
  std::string_view whole() const noexcept { return groups_.empty() ? std::string_view() : *groups_[0]; }
  Span span() const noexcept { return span_; }

 private:
  std::vector<std::optional<std::string_view>> groups_;
  Span span_;
};

// A compiled pattern; copies share the compiled program. Safe to use from many threads at once.
class Regex {
 public:
  // Fails with "invalid regex `{pattern}`: {reason}".
  static korvel_core::Result<Regex> compile(std::string_view pattern);

  // The pattern as the caller wrote it.
  const std::string& pattern() const noexcept;
  // The number of capture groups, group 0 not counted.
  std::size_t group_count() const noexcept;

  bool is_match(std::string_view text) const;
  // The first match that starts at `from` or later; the text before `from` still counts for `\b`.
  std::optional<Span> find(std::string_view text, std::size_t from = 0) const;
  std::optional<Captures> captures(std::string_view text, std::size_t from = 0) const;

  // Successive non-overlapping matches, left to right. An empty match right where the previous
  // match ended is skipped, so the walk always moves on.
  std::vector<Span> find_all(std::string_view text) const;
  std::vector<Captures> captures_all(std::string_view text) const;

  // Every match replaced by `replacement`, taken literally (no group references).
  std::string replace_all(std::string_view text, std::string_view replacement) const;

 private:
  struct Program;
  explicit Regex(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const Program> program_;
};

// A pattern literal of the program, compiled once on first use and kept for the run. Declare
// each one at namespace scope (`const regex::Pattern blocked{"..."};`) so that it registers itself
// and `check_patterns` can compile every pattern of the program at start-up and in the tests.
// A pattern that does not compile matches nothing; its error is logged once.
class Pattern {
 public:
  explicit Pattern(std::string text);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  const std::string& text() const noexcept { return text_; }
  // The compiled pattern, or the compile error.
  const korvel_core::Result<Regex>& compiled() const;

  bool is_match(std::string_view text) const;
  std::optional<Span> find(std::string_view text, std::size_t from = 0) const;
  std::optional<Captures> captures(std::string_view text, std::size_t from = 0) const;
  std::vector<Span> find_all(std::string_view text) const;
  std::vector<Captures> captures_all(std::string_view text) const;
  std::string replace_all(std::string_view text, std::string_view replacement) const;

 private:
  const Regex* regex() const;

  std::string text_;
  mutable std::once_flag once_;
  mutable std::optional<korvel_core::Result<Regex>> compiled_;
};

struct PatternFailure {
  std::string pattern;
  std::string error;
};

// Compiles every registered pattern; the ones that fail, in registration order.
std::vector<PatternFailure> check_patterns();
// The texts of every registered pattern.
std::vector<std::string> registered_patterns();

// The word with each of \ . + * ? ( ) | [ ] { } ^ $ # & - ~ preceded by a backslash, so that it
// matches literally wherever it is placed in a pattern outside a bracket class.
std::string escape(std::string_view word);

// UTF-8 helpers for the callers of the patterns, with the same notion of white space as `\s`.

// Decodes the character at `pos` and moves `pos` past it; a malformed sequence gives U+FFFD and
// moves one byte.
char32_t next_char(std::string_view text, std::size_t& pos) noexcept;
// The number of characters (Unicode scalar values), not bytes.
std::size_t char_count(std::string_view text) noexcept;
// The first `count` characters of the text (all of it when it is shorter).
std::string_view take_chars(std::string_view text, std::size_t count) noexcept;
// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;
// Letters and numbers: the Alphabetic property, or a decimal digit, letter or other number.
bool is_alphanumeric(char32_t c) noexcept;
// The simple (one character to one) lower-case mapping.
char32_t to_lower(char32_t c) noexcept;
std::string_view trim_white_space(std::string_view text) noexcept;
// The pieces between runs of white space, without empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace korvel_parser::regex
