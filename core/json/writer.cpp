/*
 * Turns values into JSON text appended to a caller's string. Writer::value walks a Value
 * recursively, sending scalars to the number and string appenders and bracketing containers with
 * the begin, element or key, and end calls, whose depth count drives pretty indentation. Floats
 * are taken apart into shortest digits and a decimal exponent, then laid out again in fixed or
 * scientific form.
 */
#include "core/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json/plain_run.hpp"
#include "core/json/value.hpp"

namespace korvel_core::json {

namespace {

// Fixed notation for decimal exponents lo..hi, scientific with a signed exponent otherwise.
template <class F>
void append_float(std::string& out, F v, int lo, int hi) {
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  // Zero has no leading significant digit to lay out, and -0.0 == 0 holds, so only signbit can
  // tell the two zeros apart.
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same F: 12.5
  // becomes "1.25e+01".
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const std::size_t epos = s.find('e');
  const std::string_view mantissa = s.substr(0, epos);
  int e = 0;
  {
    std::string_view exp = s.substr(epos + 1);
    const bool neg = exp.front() == '-';
    // from_chars does not accept a leading "+", so the sign is taken off first and applied
    // afterwards.
    if (exp.front() == '-' || exp.front() == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), e);
    if (neg) e = -e;
  }
  // The digits without their point; the value is d[0].d[1]... times 10^e. 12.5 gives "125" with e
  // = 1.
  char digits[32];
  std::size_t n = 0;
  for (char c : mantissa)
    if (c != '.') digits[n++] = c;
  while (n > 1 && digits[n - 1] == '0') --n;
  const std::string_view d(digits, n);
  const int count = static_cast<int>(n);
  if (e >= lo && e <= hi) {
    if (e < 0) {
      out.append("0.", 2);
      // With e = -5 and digit "1", four zeros follow the point: 0.00001.
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out.append(d);
    } else if (e >= count - 1) {
      // All digits lie left of the point, so zeros fill up to the units place: "12" with e = 3
      // gives 1200.0. The ".0" keeps the text recognizable as a float.
      out.append(d);
      out.append(static_cast<std::size_t>(e - count + 1), '0');
      out.append(".0", 2);
    } else {
      // The point falls inside the digits: "125" with e = 1 splits into "12" and "5".
      out.append(d.substr(0, static_cast<std::size_t>(e + 1)));
      out.push_back('.');
      out.append(d.substr(static_cast<std::size_t>(e + 1)));
    }
  } else {
    out.push_back(d[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(d.substr(1));
    }
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    char eb[8];
    const auto er = std::to_chars(eb, eb + sizeof eb, e < 0 ? -e : e);
    out.append(eb, er.ptr);
  }
}

constexpr std::array<bool, 256> needs_escape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

}  // namespace

void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }
// Kept at float width, since widening first would lengthen the digits: 0.1f gives 0.1, but as a
// double 0.10000000149011612.
void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}
std::string format_f32(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  // Start of the bytes not yet copied. Unescaped stretches are appended in one piece, when an
  // escape or the end is reached: a"b copies a, writes the escape, then copies b.
  const char* run = p;
  static constexpr char hex[] = "0123456789abcdef";
  for (; p != end; ++p) {
    p += detail::plain_run<false>(p, end);
    // The skip can land on the end, where *p must not be read.
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (!needs_escape[c]) continue;
    out.append(run, p);
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\r': out.append("\\r", 2); break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(u, 6);
      }
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void append_u64(std::string& out, std::uint64_t v) {
  // The largest value takes 20 digits, so to_chars cannot run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::u64(std::uint64_t v) { append_u64(out_, v); }

void Writer::i64(std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::value(const Value& v) {
  // kind() is the variant's index, so each std::get below matches the alternative held and cannot
  // throw.
  switch (v.kind()) {
    case Kind::null: null(); return;
    case Kind::boolean: boolean(std::get<bool>(v.storage())); return;
    case Kind::u64: u64(std::get<std::uint64_t>(v.storage())); return;
    case Kind::i64: i64(std::get<std::int64_t>(v.storage())); return;
    case Kind::f64: f64(std::get<double>(v.storage())); return;
    case Kind::string: string(std::get<std::string>(v.storage())); return;
    case Kind::array: {
      const Array& a = *v.as_array();
      begin_array();
      bool first = true;
      for (const Value& item : a) {
        element(first);
        first = false;
        // Recurses once per nesting level, so stack use grows with the depth of the value.
        value(item);
      }
      // The empty flag keeps pretty output at [] instead of breaking the line before the bracket.
      end_array(a.empty());
      return;
    }
    case Kind::object: {
      const Object& o = *v.as_object();
      begin_object();
      bool first = true;
      for (const auto& [k, item] : o) {
        key(k, first);
        first = false;
        value(item);
      }
      end_object(o.empty());
      return;
    }
  }
}

}  // namespace korvel_core::json
