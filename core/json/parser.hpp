// The text cursor under every reader: tokens, positions, the nesting budget and the field path.
// Readers of types (read.hpp) drive it; it is public so that a type with a hand-written mapping
// (a Codec specialisation) can read itself with the same messages.
//
// Every operation that can fail returns false after recording the error; the first error recorded
// is the one reported, and nothing is read after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read_error.hpp"

namespace korvel_core::json {

class Value;

namespace detail {

struct Number {
  enum class Type : std::uint8_t { u64, i64, f64 };
  Type type = Type::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The "unexpected" text of a number in type errors: "integer `5`", "floating point `1.5`".
std::string unexpected_number(const Number& n);

class Parser {
 public:
  static constexpr int eof = -1;
  static constexpr int depth_budget = 128;

  explicit Parser(std::string_view text) noexcept
      : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {}

  // Whitespace is space, tab, line feed and carriage return only. Returns the next byte or eof.
  int peek_ws() noexcept {
    while (pos_ != end_) {
      const unsigned char c = static_cast<unsigned char>(*pos_);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++pos_;
    }
    return eof;
  }
  int peek() const noexcept { return pos_ != end_ ? static_cast<unsigned char>(*pos_) : eof; }
  void bump() noexcept { ++pos_; }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(pos_ - begin_); }
  std::string_view text() const noexcept {
    return {begin_, static_cast<std::size_t>(end_ - begin_)};
  }

  // Nesting budget: enter before consuming "[" or "{"; false (and the error) when spent.
  bool enter() {
    if (--remaining_ == 0) return fail_peek("recursion limit exceeded", ReadKind::syntax);
    return true;
  }
  void leave() noexcept { ++remaining_; }

  // Errors. fail_here stands where the cursor is (after what was read); fail_peek counts the byte
  // under the cursor too (the byte looked at). Both return false.
  bool fail_here(std::string message, ReadKind kind);
  bool fail_peek(std::string message, ReadKind kind);
  bool fail_at(std::size_t offset, std::string message, ReadKind kind);
  bool failed() const noexcept { return failed_; }
  ReadError& error() noexcept { return error_; }
  ReadError take_error() { return std::move(error_); }

  // Field path of the value being read.
  void push_member(std::string_view key) { path_.push_back({PathSegment::Type::member, key, 0}); }
  void push_element(std::size_t index) { path_.push_back({PathSegment::Type::element, {}, index}); }
  void push_variant(std::string_view name) {
    path_.push_back({PathSegment::Type::variant, name, 0});
  }
  void pop() noexcept { path_.pop_back(); }

  // Tokens. The leading byte (quote, minus sign, first letter) has been consumed unless said.
  bool ident(std::string_view rest);                // the rest of null/true/false
  bool string_into(std::string& out);               // appends the decoded text
  bool key(std::string_view& out);                  // a member key; stays valid during the parse
  bool skip_string();
  // After "-" when negative. Without convert, only the grammar is checked (no range).
  bool number(bool negative, Number& out, bool convert = true);
  bool colon();                                     // ":" after a key
  // "invalid type: {found}, expected {expected}" for the value under the cursor (reading that
  // value to name it); a byte that begins no value gives "expected value". Always false.
  bool invalid_type(std::string_view expected);

  // Arrays: after "[" (and enter()). next_element answers 1 for an element to read, 0 at "]"
  // (not consumed), -1 on an error. end_array consumes the "]" (or fails on what stands there).
  int next_element(bool& first);
  bool end_array();
  // Objects: after "{" (and enter()). next_key answers 1 with the key read, 0 at "}" (not
  // consumed), -1 on an error. end_object consumes the "}".
  int next_key(bool& first, std::string_view& key);
  bool end_object();

  // Any value read over and dropped, with the budget. Numbers are checked against the range of a
  // 64-bit float only when strict_numbers is set.
  bool skip_value(bool strict_numbers = false);
  bool value(Value& out);

  // After the top-level value only whitespace may follow.
  bool finish();

 private:
  struct Segment {
    PathSegment::Type type;
    std::string_view name;
    std::size_t index;
  };

  bool scan_string(std::string* out, std::string_view* view);
  bool escape(std::string* out);
  bool unicode_escape(std::string* out);
  bool hex4(unsigned& out);

  const char* begin_;
  const char* pos_;
  const char* end_;
  int remaining_ = depth_budget;
  bool failed_ = false;
  bool last_escaped_ = false;
  ReadError error_;
  std::vector<Segment> path_;
  std::deque<std::string> keys_;  // keys that had escapes, decoded
};

}  // namespace detail
}  // namespace korvel_core::json
