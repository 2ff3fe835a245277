/*
 * Turns the argument list into a PlayerOptions record by way of a table that pairs an option name
 * with a function storing its value. The parser looks up the name, takes the next argument and
 * calls that function, so a new option needs only a new row. Numeric rows go through the readers
 * below, which check the syntax by hand and return nothing on bad text; the row then picks the
 * default or leaves the field empty.
 */
#include "player/native/app/options.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace korvel_player::native::app {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only `a`, so `b` must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Whether the text has the decimal syntax; strtod is handed only texts that do, so its own
// extensions (hexadecimal, "nan(...)", leading blanks) never come into play.
bool decimal_syntax(std::string_view text) {
  // Only one sign is dropped: "+-5" then fails for want of a digit.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (iequals(text, "inf") || iequals(text, "infinity") || iequals(text, "nan")) return true;
  std::size_t i = 0, digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

// Infinity and nan pass the syntax check, and "1e999" overflows to infinity; dropping them here
// lets the caller's value_or supply the default.
template <class F>
std::optional<F> finite(std::optional<F> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

// `store` is a plain function pointer, so the functions in the table must not capture anything.
struct Option {
  std::string_view name;
  void (*store)(PlayerOptions&, const std::string&);
};

constexpr Option options[] = {
    {"--url", [](PlayerOptions& o, const std::string& v) { o.url = v; }},
    {"--ipc", [](PlayerOptions& o, const std::string& v) { o.ipc = v; }},
    {"--mode", [](PlayerOptions& o, const std::string& v) { o.mode = v; }},
    {"--title", [](PlayerOptions& o, const std::string& v) { o.title = v; }},
    {"--start", [](PlayerOptions& o, const std::string& v) { o.start = finite(read_f64(v)).value_or(0.0); }},
    {"--volume", [](PlayerOptions& o, const std::string& v) { o.volume = finite(read_f32(v)).value_or(1.0f); }},
    {"--profile", [](PlayerOptions& o, const std::string& v) { o.profile = v; }},
    {"--fg-mult",
     [](PlayerOptions& o, const std::string& v) {
       auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max());
       // Anything unreadable or below 3 gives 2, and "7" gives 3.
       o.fg_mult = n && *n >= 3 ? 3 : 2;
     }},
    {"--sub-url", [](PlayerOptions& o, const std::string& v) { o.sub_url = v; }},
    {"--skip-start", [](PlayerOptions& o, const std::string& v) { o.skip_start = read_f64(v); }},
    {"--skip-end", [](PlayerOptions& o, const std::string& v) { o.skip_end = read_f64(v); }},
    {"--framegen", [](PlayerOptions& o, const std::string& v) { o.framegen = v == "on"; }},
    {"--fg-engine", [](PlayerOptions& o, const std::string& v) { o.fg_engine = v; }},
    {"--episode-index",
     [](PlayerOptions& o, const std::string& v) {
       // An unreadable value clears the field, even one set by an earlier occurrence.
       o.episode_index = read_unsigned(v, std::numeric_limits<std::size_t>::max());
     }},
    {"--episode-count",
     [](PlayerOptions& o, const std::string& v) {
       o.episode_count = read_unsigned(v, std::numeric_limits<std::size_t>::max());
     }},
};

}  // namespace

std::optional<double> read_f64(std::string_view text) {
  if (!decimal_syntax(text)) return std::nullopt;
  // strtod needs a terminating null, which a string_view does not promise.
  std::string copy(text);
  double value = std::strtod(copy.c_str(), nullptr);  // out of range: the infinity or zero it rounds to
  return value;
}

std::optional<float> read_f32(std::string_view text) {
  if (!decimal_syntax(text)) return std::nullopt;
  std::string copy(text);
  float value = std::strtof(copy.c_str(), nullptr);
  return value;
}

std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value never overflows. With max 255 and 25 read so far, a
    // 5 passes (25 <= 25) and a 6 is refused (25 > 24). `max` must be at least 9, or the
    // subtraction could wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

korvel_core::Result<PlayerOptions> parse_player_options(std::span<const std::string> args) {
  PlayerOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Skipped only where an option name is expected; after "--title" it would be taken as the
    // title.
    if (arg == "--player") continue;
    const Option* option = nullptr;
    for (const Option& o : options)
      if (arg == o.name) option = &o;
    if (!option) return korvel_core::failf("unknown player option `{}`", arg);
    if (i + 1 == args.size()) return korvel_core::failf("missing value for {}", arg);
    option->store(out, args[++i]);
  }
  // Catches an empty address as well as an absent option.
  if (out.url.empty()) return korvel_core::fail("--url is required");
  return out;
}

}  // namespace korvel_player::native::app
