/*
 * Helpers that a site extractor builds on: choosing service addresses, keeping links on one site,
 * walking JSON values and reading numbers strictly. Lookups that find nothing return null, nullopt
 * or empty text, while the number parsers return an error of kind parse, so callers can tell
 * absence from malformed input. Apart from the table of built-in addresses, filled once on first
 * use, nothing is kept between calls. JSON lookups hand back pointers and views into the caller's
 * value, which therefore has to outlive them.
 */
#include "parser/extractors/common.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "parser/config/endpoints.hpp"
#include "parser/extractors/ssr.hpp"
#include "parser/net/http_client.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::extractors {

using korvel_core::Error;
using korvel_core::ErrorKind;
using korvel_core::fail;

// --- addresses -----------------------------------------------------------------------------------

namespace {

// Converted once, on first use, from a default-constructed Endpoints; initialisation of a
// function-local static is thread-safe, and the map is only read afterwards.
const EndpointOverrides& builtin_endpoints() {
  static const EndpointOverrides builtin = endpoint_overrides(endpoints::Endpoints{});
  return builtin;
}

// Treats a missing service and an empty list alike, so callers can fall through to the next map
// and may call front() on any list returned. The pointer is into `map`.
const std::vector<std::string>* find_list(const EndpointOverrides& map, std::string_view service) {
  auto it = map.find(service);
  if (it == map.end() || it->second.empty()) return nullptr;
  return &it->second;
}

}  // namespace

// An override replaces the built-in list as a whole; the two are never merged.
std::vector<std::string> endpoint_list(const EndpointOverrides& endpoints, std::string_view service) {
  if (const auto* list = find_list(endpoints, service)) return *list;
  if (const auto* list = find_list(builtin_endpoints(), service)) return *list;
  return {};
}

std::string endpoint(const EndpointOverrides& endpoints, std::string_view service) {
  if (const auto* list = find_list(endpoints, service)) return list->front();
  if (const auto* list = find_list(builtin_endpoints(), service)) return list->front();
  return {};
}

std::string host_of(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != address.npos) address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  if (auto at = address.rfind('@'); at != address.npos) address.remove_prefix(at + 1);
  // A bracketed IPv6 host is full of colons, so it is cut at "]" before the port rule can split
  // it: "[::1]:80" gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the result is
  // empty.
  if (address.starts_with('[')) return std::string(address.substr(0, address.find(']') + 1));
  return std::string(address.substr(0, address.rfind(':')));
}

// --- requests ------------------------------------------------------------------------------------

bool on_site(std::string_view base, std::string_view url) {
  return url.size() > base.size() && url.starts_with(base) && url[base.size()] == '/';
}

namespace {

// "host:port" of an address with a scheme or of a scheme-relative one, and the rest after it.
std::optional<std::pair<std::string_view, std::string_view>> split_authority(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != address.npos && address.find_first_of("/?#") > scheme)
    address.remove_prefix(scheme + 3);
  else if (address.starts_with("//"))
    address.remove_prefix(2);
  else
    return std::nullopt;
  // Clamped to the size because substr throws when it starts at npos, as it would for a bare
  // "//a.org".
  auto end = std::min(address.find_first_of("/?#"), address.size());
  return std::pair{address.substr(0, end), address.substr(end)};
}

// Folds only A to Z, whatever the locale. Ports are compared as text, so "a.org" and "a.org:443"
// count as different.
bool same_ascii_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

// Relative links are resolved first and then checked, absolute ones are compared with the base
// directly, and what remains is matched by authority and rebuilt on `base`.
std::optional<std::string> site_link(std::string_view base, std::string_view link) {
  const bool absolute = link.starts_with("http://") || link.starts_with("https://");
  if (!absolute && !link.starts_with("//")) {
    std::string url = ssr::absolute_url(base, link);
    if (on_site(base, url)) return url;
    return std::nullopt;
  }
  if (on_site(base, link)) return std::string(link);
  auto site = split_authority(base);
  auto target = split_authority(link);
  if (!site || !target || !same_ascii_text(site->first, target->first) || !target->second.starts_with('/'))
    return std::nullopt;
  std::string url(base);
  url.append(target->second);
  if (!on_site(base, url)) return std::nullopt;
  return url;
}

// --- JSON readers --------------------------------------------------------------------------------

namespace {

// One reference token of a pointer with "~1" and "~0" undone; nullopt for a "~" that escapes
// nothing.
std::optional<std::string> unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  // A single pass from left to right never reads its own output again, so "~01" becomes "~1" and
  // not "/".
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out += token[i];
      continue;
    }
    if (i + 1 == token.size()) return std::nullopt;
    char next = token[++i];
    if (next == '0') out += '~';
    else if (next == '1') out += '/';
    else return std::nullopt;
  }
  return out;
}

// An array index token: "0", or digits without a leading zero.
std::optional<std::size_t> index_token(std::string_view token) {
  // Refuses "01" but keeps "0", so an element has just one spelling.
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  std::size_t index = 0;
  // from_chars takes no sign for an unsigned type and reports overflow through ec; the end check
  // refuses trailing characters such as "1x".
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

}  // namespace

// Takes one token per turn and steps down into the member or element it names. The result points
// into `value`, and a scalar met before the path ends gives null.
const json::Value* pointer(const json::Value& value, std::string_view path) {
  if (path.empty()) return &value;
  if (path.front() != '/') return nullptr;
  const json::Value* at = &value;
  std::size_t pos = 1;
  for (;;) {
    // The path is split before unescaping, so a "~1" inside a token cannot act as a separator. A
    // trailing "/" yields a last, empty token, which names the member "" of an object.
    std::size_t slash = path.find('/', pos);
    std::string_view raw = path.substr(pos, slash == path.npos ? path.npos : slash - pos);
    auto token = unescape_token(raw);
    if (!token) return nullptr;
    // The container decides what a token means: "0" is a member name in an object and an index in
    // an array.
    if (at->is_object()) {
      at = at->find(*token);
    } else if (const auto* array = at->as_array()) {
      auto index = index_token(*token);
      at = index && *index < array->size() ? &(*array)[*index] : nullptr;
    } else {
      at = nullptr;
    }
    if (!at) return nullptr;
    if (slash == path.npos) return at;
    pos = slash + 1;
  }
}

// The view does not own its characters; copy it if it is needed after `value` is gone.
std::optional<std::string_view> string_member(const json::Value& value, std::string_view key) {
  if (const auto* member = value.find(key)) return member->as_string();
  return std::nullopt;
}

std::optional<std::string_view> string_at(const json::Value& value, std::string_view path) {
  if (const auto* found = pointer(value, path)) return found->as_string();
  return std::nullopt;
}

std::string json_value_to_string(const json::Value* value) {
  if (!value) return {};
  if (auto text = value->as_string()) return std::string(*text);
  if (!value->is_number()) return {};
  std::string out;
  json::Writer writer(out);
  writer.value(*value);
  return out;
}

namespace {

// Elements without the string are skipped, so positions in the result need not match positions in
// `items`.
std::vector<std::string> collect_member_strings(const json::Array& items, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& item : items)
    if (auto text = string_member(item, key)) out.emplace_back(*text);
  return out;
}

}  // namespace

std::vector<std::string> collect_json_titles(const json::Array& items) { return collect_member_strings(items, "title"); }
std::vector<std::string> collect_json_names(const json::Array& items) { return collect_member_strings(items, "name"); }

std::vector<std::string> collect_trimmed_parts(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    // The last piece has no separator after it and is still added before the return: "a, ,b" cut
    // at ',' gives "a" and "b".
    std::size_t cut = text.find(separator, pos);
    std::string_view piece = regex::trim_white_space(text.substr(pos, cut == text.npos ? text.npos : cut - pos));
    if (!piece.empty()) out.emplace_back(piece);
    if (cut == text.npos) return out;
    pos = cut + 1;
  }
}

// --- number readers ------------------------------------------------------------------------------

namespace {

enum class IntFailure { empty, invalid_digit, too_large, too_small };

std::unexpected<Error> int_failure(IntFailure failure) {
  switch (failure) {
    case IntFailure::empty: return fail("cannot parse integer from empty string", ErrorKind::parse);
    case IntFailure::invalid_digit: return fail("invalid digit found in string", ErrorKind::parse);
    case IntFailure::too_large: return fail("number too large to fit in target type", ErrorKind::parse);
    case IntFailure::too_small: break;
  }
  return fail("number too small to fit in target type", ErrorKind::parse);
}

// Digits after an optional sign, accumulated in the range [min, max]. A lone sign is an
// invalid digit, as is a "-" where only "+" is allowed.
template <class T>
Result<T> parse_integer(std::string_view text) {
  if (text.empty()) return int_failure(IntFailure::empty);
  bool negative = false;
  // For unsigned types a "-" stays in the text and fails in the loop as an invalid digit.
  if (text.front() == '+' || (std::numeric_limits<T>::is_signed && text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return int_failure(IntFailure::invalid_digit);
  }
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return int_failure(IntFailure::invalid_digit);
    T digit = static_cast<T>(c - '0');
    if (negative) {
      // Negative values are built downwards, since the minimum has no positive counterpart. For
      // int32, -214748364 with digit 8 passes and gives -2147483648; with digit 9 the bound is
      // -214748363 and the value is too small.
      if (value < (std::numeric_limits<T>::min() + digit) / 10) return int_failure(IntFailure::too_small);
      value = static_cast<T>(value * 10 - digit);
    } else {
      // Tested before multiplying, so the arithmetic cannot overflow. For uint32, 429496729 with
      // digit 5 meets the bound 429496729 and passes; with digit 6 the bound drops to 429496728
      // and it fails.
      if (value > (std::numeric_limits<T>::max() - digit) / 10) return int_failure(IntFailure::too_large);
      value = static_cast<T>(value * 10 + digit);
    }
  }
  return value;
}

// Only `a` is folded, so `b` must be given in lower case.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::int32_t> parse_i32(std::string_view text) { return parse_integer<std::int32_t>(text); }
Result<std::uint32_t> parse_u32(std::string_view text) { return parse_integer<std::uint32_t>(text); }
Result<std::uint64_t> parse_u64(std::string_view text) { return parse_integer<std::uint64_t>(text); }

// Checks the whole text against the grammar below before converting, because from_chars alone
// would accept a valid prefix and leave the rest. The sign is taken off first and applied at the
// end.
Result<double> parse_f64(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string", ErrorKind::parse);
  auto invalid = [] { return fail("invalid float literal", ErrorKind::parse); };
  bool negative = false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals_ascii(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // digits [ "." digits ] [ ("e" | "E") [sign] digits ], with a digit on at least one side of the
  // point.
  std::size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  // Refuses ".", "e5" and a lone sign, whose body is empty; past this point `body` has at least
  // one character.
  if (mantissa_digits == 0) return invalid();
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return invalid();
  }
  if (i != body.size()) return invalid();

  // from_chars wants a digit before the point and stops at a point with nothing after it.
  std::string number;
  if (body.front() == '.') number += '0';
  number += body;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars leaves `value` untouched when out of range, so strtod supplies the limit: "1e400"
  // gives infinity.
  if (ec == std::errc::result_out_of_range) {
    value = std::strtod(number.c_str(), nullptr);  // overflow to infinity, underflow to zero
  } else if (ec != std::errc()) {
    return invalid();
  }
  return negative ? -value : value;
}

std::uint32_t saturate_u32(double value) noexcept {
  // NaN is tested by name because it fails every comparison and would reach the cast, which is
  // undefined for values that do not fit.
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation can need 309 digits before the point, or more than 300 after it for tiny
  // values; 400 characters hold either.
  char buffer[400];
  // With no precision given, to_chars writes the fewest digits that read back as the same value.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

}  // namespace korvel_parser::extractors
