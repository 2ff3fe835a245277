/*
 * Walks one cursor over JSON text to build a Value tree, skip values or serve single tokens to
 * other readers. Containers follow a fixed cycle: enter, bump past the bracket, next_element or
 * next_key until it answers 0, then leave and the matching end call. Nested calls share the
 * cursor, budget and field path; where a path is tracked, its segment is popped only after a
 * successful read. Failures funnel into fail_at, which keeps the first one with its position and
 * path.
 */
#include "core/json/parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/utf8.hpp"
#include "core/json/plain_run.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace korvel_core::json::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit; hex4 must test for it before its cast to unsigned.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string as type errors name it: between double quotes, with a backslash before a double
// quote or a backslash.
std::string quoted_for_message(std::string_view s) {
  std::string out = "string \"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string unexpected_number(const Number& n) {
  switch (n.type) {
    case Number::Type::u64: return "integer `" + std::to_string(n.u) + "`";
    case Number::Type::i64: return "integer `" + std::to_string(n.i) + "`";
    case Number::Type::f64: break;
  }
  return "floating point `" + format_f64(n.f) + "`";
}

bool Parser::fail_at(std::size_t off, std::string message, ReadKind kind) {
  if (failed_) return false;
  failed_ = true;
  const std::string_view all = text();
  const std::size_t nl = all.substr(0, off).rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  error_.message = std::move(message);
  error_.kind = kind;
  error_.line = 1 + static_cast<std::size_t>(std::count(all.begin(), all.begin() + line_start, '\n'));
  error_.column = off - line_start;
  error_.path.clear();
  error_.path.reserve(path_.size());
  // Segment names are only views, so the error gets its own strings and can outlive the parser and
  // the text.
  for (const Segment& s : path_) error_.path.push_back({s.type, std::string(s.name), s.index});
  return false;
}

bool Parser::fail_here(std::string message, ReadKind kind) {
  return fail_at(offset(), std::move(message), kind);
}

// Clamped to the text size, since at the end there is no byte under the cursor to count.
bool Parser::fail_peek(std::string message, ReadKind kind) {
  return fail_at(std::min(text().size(), offset() + 1), std::move(message), kind);
}

// A mismatching byte is consumed before failing, so the column includes it: nxll fails at column
// 2, while nul runs out of text.
bool Parser::ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == end_) return fail_here("EOF while parsing a value", ReadKind::syntax);
    if (*pos_++ != expected) return fail_here("expected ident", ReadKind::syntax);
  }
  return true;
}

bool Parser::hex4(unsigned& out) {
  // Fewer than four bytes count as an early end, even when one of them is no hex digit.
  if (end_ - pos_ < 4) {
    pos_ = end_;
    return fail_here("EOF while parsing a string", ReadKind::syntax);
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(*pos_++);
    if (v < 0) return fail_here("invalid escape", ReadKind::syntax);
    out = (out << 4) | static_cast<unsigned>(v);
  }
  return true;
}

// Reads a second escape when the first unit is a high surrogate, which stands for no character
// alone. With a null out the same checks run and nothing is stored.
bool Parser::unicode_escape(std::string* out) {
  unsigned n = 0;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF)
    return fail_here("lone leading surrogate in hex escape", ReadKind::syntax);
  if (n < 0xD800 || n > 0xDBFF) {
    if (out) utf8::append(*out, n);
    return true;
  }
  if (pos_ == end_) return fail_here("EOF while parsing a string", ReadKind::syntax);
  if (*pos_ != '\\') {
    ++pos_;
    return fail_here("unexpected end of hex escape", ReadKind::syntax);
  }
  ++pos_;
  if (pos_ == end_) return fail_here("EOF while parsing a string", ReadKind::syntax);
  if (*pos_ != 'u') {
    ++pos_;
    return fail_here("unexpected end of hex escape", ReadKind::syntax);
  }
  ++pos_;
  unsigned n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF)
    return fail_here("lone leading surrogate in hex escape", ReadKind::syntax);
  // Each unit carries ten bits: D83D and DE00 give 0x3D shifted to 0xF400, plus 0x200, plus
  // 0x10000, which is 0x1F600.
  if (out) utf8::append(*out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool Parser::escape(std::string* out) {
  if (pos_ == end_) return fail_here("EOF while parsing a string", ReadKind::syntax);
  char c;
  switch (*pos_++) {
    case '"': c = '"'; break;
    case '\\': c = '\\'; break;
    case '/': c = '/'; break;
    case 'b': c = '\b'; break;
    case 'f': c = '\f'; break;
    case 'n': c = '\n'; break;
    case 'r': c = '\r'; break;
    case 't': c = '\t'; break;
    case 'u': return unicode_escape(out);
    default: return fail_here("invalid escape", ReadKind::syntax);
  }
  if (out) out->push_back(c);
  return true;
}

// After the opening quote. Appends the decoded text to out when given; otherwise sets view to
// the raw text when it had no escape (view left empty and escaped set when it had one).
bool Parser::scan_string(std::string* out, std::string_view* view) {
  // Start of the raw bytes not yet copied to out; it moves past each escape, so plain stretches
  // are appended in one go.
  const char* run = pos_;
  bool bad_utf8 = false;
  bool escaped = false;
  for (;;) {
    while (pos_ != end_) {
      pos_ += plain_run<true>(pos_, end_);
      if (pos_ == end_) break;
      const unsigned char c = static_cast<unsigned char>(*pos_);
      if (c < 0x80) {
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
        continue;
      }
      bool whole = false;
      const std::size_t n = utf8::sequence_prefix(reinterpret_cast<const unsigned char*>(pos_),
                                        reinterpret_cast<const unsigned char*>(end_), whole);
      if (whole) {
        pos_ += n;
      } else {
        // A malformed sequence is only noted and stepped over by one byte. The error waits for the
        // closing quote, so an early end, a bad escape or a control character later in the string
        // is reported instead.
        bad_utf8 = true;
        ++pos_;
      }
    }
    if (pos_ == end_) return fail_here("EOF while parsing a string", ReadKind::syntax);
    const char c = *pos_;
    if (c == '"') {
      if (out) out->append(run, pos_);
      if (view && !escaped) *view = std::string_view(run, static_cast<std::size_t>(pos_ - run));
      ++pos_;
      if (bad_utf8) return fail_here("invalid unicode code point", ReadKind::syntax);
      last_escaped_ = escaped;
      return true;
    }
    if (c == '\\') {
      if (out) out->append(run, pos_);
      ++pos_;
      escaped = true;
      if (!escape(out)) return false;
      run = pos_;
      continue;
    }
    ++pos_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string",
                     ReadKind::syntax);
  }
}

bool Parser::string_into(std::string& out) { return scan_string(&out, nullptr); }

bool Parser::skip_string() { return scan_string(nullptr, nullptr); }

// Scans once without decoding, so a plain key is just a view into the text. If an escape turned
// up, the cursor goes back and a second scan decodes the key into keys_.
bool Parser::key(std::string_view& out) {
  const char* start = pos_;
  if (!scan_string(nullptr, &out)) return false;
  if (!last_escaped_) return true;
  pos_ = start;
  // Growing a deque at its end keeps references to its elements valid, so views of earlier keys,
  // some still on path_, hold. A vector could move the strings away from under them.
  std::string& decoded = keys_.emplace_back();
  if (!scan_string(&decoded, nullptr)) return false;
  out = decoded;
  return true;
}

// Checks the grammar while building the whole part in sig. A fraction, an exponent or a whole part
// beyond 64 bits sets is_float, and the value is then converted from the text. So 7 is u64, -7 is
// i64, and 7.0 and 7e0 are f64.
bool Parser::number(bool negative, Number& out, bool convert) {
  // Steps back over the minus sign so that from_chars sees it; negative may be true only when that
  // sign was just consumed.
  const char* start = negative ? pos_ - 1 : pos_;
  if (pos_ == end_) return fail_here("EOF while parsing a value", ReadKind::syntax);
  const char first = *pos_++;
  std::uint64_t sig = 0;
  bool is_float = false;
  if (first == '0') {
    if (pos_ != end_ && is_digit(*pos_)) return fail_peek("invalid number", ReadKind::syntax);
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<std::uint64_t>(first - '0');
    while (pos_ != end_ && is_digit(*pos_)) {
      const auto d = static_cast<std::uint64_t>(*pos_ - '0');
      // Tests before multiplying. With sig at 1844674407370955161, a next digit 5 still fits and 6
      // does not. Once is_float is set sig no longer matters, and the loop only looks for the end
      // of the digits.
      if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) is_float = true;
      else sig = sig * 10 + d;
      ++pos_;
    }
  } else {
    return fail_here("invalid number", ReadKind::syntax);
  }
  if (pos_ != end_ && *pos_ == '.') {
    ++pos_;
    if (pos_ == end_) return fail_peek("EOF while parsing a value", ReadKind::syntax);
    if (!is_digit(*pos_)) return fail_peek("invalid number", ReadKind::syntax);
    while (pos_ != end_ && is_digit(*pos_)) ++pos_;
    is_float = true;
  }
  if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    ++pos_;
    if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (pos_ == end_) return fail_here("EOF while parsing a value", ReadKind::syntax);
    if (!is_digit(*pos_++)) return fail_here("invalid number", ReadKind::syntax);
    while (pos_ != end_ && is_digit(*pos_)) ++pos_;
    is_float = true;
  }
  // Without conversion out stays untouched, and 1e999 passes.
  if (!convert) return true;
  if (!is_float) {
    if (!negative) {
      out.type = Number::Type::u64;
      out.u = sig;
    } else if (sig == 0 || sig > (std::uint64_t{1} << 63)) {
      // "-0" and negative whole numbers beyond the signed range are floats.
      out.type = Number::Type::f64;
      // Negating as a double keeps the sign of -0, which an integer cannot hold.
      out.f = -static_cast<double>(sig);
      if (sig > (std::uint64_t{1} << 63)) {
        double d = 0;
        std::from_chars(start, pos_, d);
        out.f = d;
      }
    } else {
      out.type = Number::Type::i64;
      // Negates in unsigned arithmetic because 9223372036854775808 does not fit in int64: that sig
      // maps to itself, and the cast makes it the minimum.
      out.i = static_cast<std::int64_t>(~sig + 1);
    }
    return true;
  }
  double d = 0;
  const auto r = std::from_chars(start, pos_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow gives zero or a subnormal value.
    const std::string copy(start, pos_);
    // On a range error from_chars leaves d unchanged and does not tell overflow from underflow;
    // strtod gives infinity for 1e999 and 0 for 1e-999. It needs a terminated string, hence the
    // copy.
    d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) return fail_here("number out of range", ReadKind::syntax);
  }
  out.type = Number::Type::f64;
  out.f = d;
  return true;
}

bool Parser::colon() {
  const int c = peek_ws();
  if (c == ':') {
    bump();
    return true;
  }
  if (c == eof) return fail_peek("EOF while parsing an object", ReadKind::syntax);
  return fail_peek("expected `:`", ReadKind::syntax);
}

// Does not skip whitespace, so the caller must have done so. Scalars are read in full: a malformed
// one gives its own syntax error, and otherwise the position falls after it. Arrays and objects
// are named from the bracket alone, which stays unconsumed.
bool Parser::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      bump();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      bump();
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-': {
      bump();
      Number n;
      if (!number(true, n)) return false;
      found = unexpected_number(n);
      break;
    }
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number n;
      if (!number(false, n)) return false;
      found = unexpected_number(n);
      break;
    }
    case '"': {
      bump();
      std::string s;
      if (!string_into(s)) return false;
      found = quoted_for_message(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return fail_peek("expected value", ReadKind::syntax);
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail_here(std::move(message), ReadKind::data);
}

// The caller sets first to true once per array; it is cleared here, so later calls demand a comma.
// A comma right after the opening bracket still answers 1, and it is the value reader that rejects
// it.
int Parser::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (c == eof) {
    fail_peek("EOF while parsing a list", ReadKind::syntax);
    return -1;
  } else if (first) {
    first = false;
  } else {
    fail_peek("expected `,` or `]`", ReadKind::syntax);
    return -1;
  }
  if (c == ']') {
    fail_peek("trailing comma", ReadKind::syntax);
    return -1;
  }
  if (c == eof) {
    fail_peek("EOF while parsing a value", ReadKind::syntax);
    return -1;
  }
  return 1;
}

// After next_element answered 0 this only consumes the bracket. The other branches matter to a
// reader that stops early: with [1,2] and one element read, it fails with trailing characters at
// column 4.
bool Parser::end_array() {
  const int c = peek_ws();
  if (c == ']') {
    bump();
    return true;
  }
  if (c == ',') {
    bump();
    if (peek_ws() == ']') return fail_peek("trailing comma", ReadKind::syntax);
    return fail_peek("trailing characters", ReadKind::syntax);
  }
  if (c == eof) return fail_peek("EOF while parsing a list", ReadKind::syntax);
  return fail_peek("trailing characters", ReadKind::syntax);
}

// Handles first as next_element does, but refuses a comma right after the brace itself, since only
// a quote may begin a key. On 1 the cursor is past the closing quote and the colon is still to be
// read.
int Parser::next_key(bool& first, std::string_view& out) {
  int c = peek_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (c == eof) {
    fail_peek("EOF while parsing an object", ReadKind::syntax);
    return -1;
  } else if (first) {
    first = false;
  } else {
    fail_peek("expected `,` or `}`", ReadKind::syntax);
    return -1;
  }
  if (c == '"') {
    bump();
    return key(out) ? 1 : -1;
  }
  if (c == '}')
    fail_peek("trailing comma", ReadKind::syntax);
  else if (c == eof)
    fail_peek("EOF while parsing a value", ReadKind::syntax);
  else
    fail_peek("key must be a string", ReadKind::syntax);
  return -1;
}

bool Parser::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    bump();
    return true;
  }
  if (c == ',') return fail_peek("trailing comma", ReadKind::syntax);
  if (c == eof) return fail_peek("EOF while parsing an object", ReadKind::syntax);
  return fail_peek("trailing characters", ReadKind::syntax);
}

// Recursion is bounded by enter: 127 nested brackets pass and the next one fails. The strict flag
// turns on both number conversion and path segments; without it, an error inside carries only the
// path that led to the skipped value.
bool Parser::skip_value(bool strict) {
  const int c = peek_ws();
  switch (c) {
    case eof: return fail_peek("EOF while parsing a value", ReadKind::syntax);
    case 'n': bump(); return ident("ull");
    case 't': bump(); return ident("rue");
    case 'f': bump(); return ident("alse");
    case '-': {
      bump();
      Number n;
      return number(true, n, strict);
    }
    case '"': bump(); return skip_string();
    case '[': {
      if (!enter()) return false;
      bump();
      bool first = true;
      for (std::size_t i = 0;; ++i) {
        const int r = next_element(first);
        if (r < 0) return false;
        if (r == 0) break;
        if (strict) push_element(i);
        if (!skip_value(strict)) return false;
        if (strict) pop();
      }
      leave();
      return end_array();
    }
    case '{': {
      if (!enter()) return false;
      bump();
      bool first = true;
      for (;;) {
        std::string_view k;
        const int r = next_key(first, k);
        if (r < 0) return false;
        if (r == 0) break;
        if (strict) push_member(k);
        if (!colon() || !skip_value(strict)) return false;
        if (strict) pop();
      }
      leave();
      return end_object();
    }
    default:
      if (c >= '0' && c <= '9') {
        Number n;
        return number(false, n, strict);
      }
      return fail_peek("expected value", ReadKind::syntax);
  }
}

// Use out only on success: literals are stored before ident has checked their remaining letters,
// so a failed read may already have changed it.
bool Parser::value(Value& out) {
  const int c = peek_ws();
  switch (c) {
    case eof: return fail_peek("EOF while parsing a value", ReadKind::syntax);
    case 'n': bump(); out = Value(); return ident("ull");
    case 't': bump(); out = Value(true); return ident("rue");
    case 'f': bump(); out = Value(false); return ident("alse");
    case '"': {
      bump();
      std::string s;
      if (!string_into(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': {
      if (!enter()) return false;
      bump();
      Array items;
      bool first = true;
      for (std::size_t i = 0;; ++i) {
        const int r = next_element(first);
        if (r < 0) return false;
        if (r == 0) break;
        push_element(i);
        if (!value(items.emplace_back())) return false;
        pop();
      }
      leave();
      if (!end_array()) return false;
      out = Value(std::move(items));
      return true;
    }
    case '{': {
      if (!enter()) return false;
      bump();
      Object members;
      bool first = true;
      for (;;) {
        std::string_view k;
        const int r = next_key(first, k);
        if (r < 0) return false;
        if (r == 0) break;
        push_member(k);
        if (!colon()) return false;
        Value v;
        if (!value(v)) return false;
        // A repeated key replaces the earlier value, so {"a":1,"a":2} keeps 2. The key is copied
        // because k is only a view into the text or keys_.
        members.insert_or_assign(std::string(k), std::move(v));
        pop();
      }
      leave();
      if (!end_object()) return false;
      out = Value(std::move(members));
      return true;
    }
    default: break;
  }
  Number n;
  if (c == '-') {
    bump();
    if (!number(true, n)) return false;
  } else if (c >= '0' && c <= '9') {
    if (!number(false, n)) return false;
  } else {
    return fail_peek("expected value", ReadKind::syntax);
  }
  switch (n.type) {
    case Number::Type::u64: out = Value(n.u); break;
    case Number::Type::i64: out = Value(n.i); break;
    case Number::Type::f64: out = Value(n.f); break;
  }
  return true;
}

// Tests failed_ first, so an error recorded earlier still fails the read when the text happens to
// be used up.
bool Parser::finish() {
  if (failed_) return false;
  if (peek_ws() == eof) return true;
  return fail_peek("trailing characters", ReadKind::syntax);
}

}  // namespace korvel_core::json::detail
