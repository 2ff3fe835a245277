// The JSON text writer: compact (no whitespace between tokens) or pretty (two spaces per level),
// minimal string escapes with raw UTF-8, integers in plain decimal, and the float forms below.
//
// Floats: not finite -> null; zero -> "0.0" or "-0.0"; otherwise the shortest digits that read
// back as the same value of the float's own width, in fixed notation when the decimal exponent is
// within -5..15 (64-bit) or -6..12 (32-bit) ("1000000000000000.0", "0.00001", "12.5"), else
// scientific with a signed exponent ("1e+16", "1.5e-7").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel_core::json {

class Value;

// An unsigned integer in decimal, as JSON (and HTTP's lengths) write it.
void append_u64(std::string& out, std::uint64_t v);
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
std::string format_f64(double v);
std::string format_f32(float v);
// A JSON string: quotes, with \" \\ \b \t \n \f \r and \u00xx for the other bytes below 0x20.
void append_quoted(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) noexcept : out_(out), pretty_(pretty) {}

  std::string& out() noexcept { return out_; }
  bool pretty() const noexcept { return pretty_; }

  void null() { out_.append("null", 4); }
  void boolean(bool b) { b ? out_.append("true", 4) : out_.append("false", 5); }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v) { append_f64(out_, v); }
  void f32(float v) { append_f32(out_, v); }
  void string(std::string_view text) { append_quoted(out_, text); }

  // Members: begin_object, then key(name, first) before each value, then end_object(empty).
  void begin_object() {
    out_.push_back('{');
    ++depth_;
  }
  void key(std::string_view name, bool first) {
    if (pretty_) {
      out_.append(first ? "\n" : ",\n");
      indent();
    } else if (!first) {
      out_.push_back(',');
    }
    append_quoted(out_, name);
    if (pretty_)
      out_.append(": ", 2);
    else
      out_.push_back(':');
  }
  void end_object(bool empty) {
    --depth_;
    if (pretty_ && !empty) {
      out_.push_back('\n');
      indent();
    }
    out_.push_back('}');
  }
  void begin_array() {
    out_.push_back('[');
    ++depth_;
  }
  void element(bool first) {
    if (pretty_) {
      out_.append(first ? "\n" : ",\n");
      indent();
    } else if (!first) {
      out_.push_back(',');
    }
  }
  void end_array(bool empty) {
    --depth_;
    if (pretty_ && !empty) {
      out_.push_back('\n');
      indent();
    }
    out_.push_back(']');
  }

  void value(const Value& v);

 private:
  void indent() { out_.append(static_cast<std::size_t>(depth_) * 2, ' '); }

  std::string& out_;
  bool pretty_;
  int depth_ = 0;
};

}  // namespace korvel_core::json
