/*
 * Decides whether a request's Content-Type counts as JSON, splits and decodes query strings,
 * converts query text to integers, booleans and floats, and builds the plain-text rejections for
 * bodies, queries and paths. The converters return no value on success and an error message on
 * failure; query_rejection can put such a message, with the field's name, into a 400 response.
 * query_map is built on query_pairs, which passes names and values through form_decode. Nothing
 * here keeps state between calls.
 */
#include "core/json/request.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

#include "core/utf8.hpp"

namespace korvel_core::json {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Compares ASCII text without regard to case. The casts matter because std::tolower is undefined
// for a negative char.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// Percent escapes and "+" decoded, then bad UTF-8 replaced by U+FFFD.
std::string form_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Works on raw bytes, so a character spread over several escapes, such as "%C3%A9", is whole
    // again before the UTF-8 check at the end.
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      auto hv = [](char h) { return h <= '9' ? h - '0' : (std::tolower(static_cast<unsigned char>(h)) - 'a' + 10); };
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The loop's own increment steps over the percent
      // sign, so only the two digits are skipped below.
      bytes.push_back(static_cast<char>(hv(s[i + 1]) * 16 + hv(s[i + 2])));
      i += 2;
    } else {
      // A percent sign not followed by two hex digits stays as literal text.
      bytes.push_back(c);
    }
  }
  return utf8::replace_invalid(std::move(bytes));
}

Rejection plain(unsigned status, std::string body) { return Rejection{status, std::move(body)}; }

}  // namespace

// Parses the whole header value before looking at the type, so a malformed parameter refuses even
// "application/json". Parameter names and values are checked for form only; a missing header is
// not JSON.
bool is_json_content_type(std::optional<std::string_view> content_type) noexcept {
  if (!content_type) return false;
  std::string_view s = *content_type;
  for (char c : s)
    if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E))
      return false;
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  std::size_t i = 0;
  while (i < s.size() && is_tchar(s[i])) ++i;
  const std::string_view type = s.substr(0, i);
  if (type.empty() || i == s.size() || s[i] != '/') return false;
  const std::size_t sub_start = ++i;
  while (i < s.size() && is_tchar(s[i])) ++i;
  const std::string_view subtype = s.substr(sub_start, i - sub_start);
  if (subtype.empty()) return false;
  // Parameters: ; name=value (token or quoted string).
  for (;;) {
    while (i < s.size() && is_ows(s[i])) ++i;
    if (i == s.size()) break;
    if (s[i] != ';') return false;
    ++i;
    while (i < s.size() && is_ows(s[i])) ++i;
    // A trailing semicolon with no parameter after it is accepted.
    if (i == s.size()) break;
    const std::size_t name_start = i;
    while (i < s.size() && is_tchar(s[i])) ++i;
    if (i == name_start || i == s.size() || s[i] != '=') return false;
    ++i;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. A backslash at the very end moves i past the size, which is why the check after
        // the loop uses >=.
        if (s[i] == '\\') ++i;
        ++i;
      }
      if (i >= s.size()) return false;
      ++i;
    } else {
      const std::size_t value_start = i;
      while (i < s.size() && is_tchar(s[i])) ++i;
      if (i == value_start) return false;
    }
  }
  if (!iequals(type, "application")) return false;
  // "+" is a token character, so "problem+json" was scanned as one subtype; splitting at the last
  // "+" gives base "problem" and suffix "json".
  const std::size_t plus = subtype.rfind('+');
  const std::string_view base = plus == std::string_view::npos ? subtype : subtype.substr(0, plus);
  const std::string_view suffix =
      plus == std::string_view::npos ? std::string_view{} : subtype.substr(plus + 1);
  return iequals(base, "json") || iequals(suffix, "json");
}

Rejection unsupported_media_type() {
  return plain(415, "Expected request with `Content-Type: application/json`");
}

Rejection body_too_large() { return plain(413, "Failed to buffer the request body: length limit exceeded"); }

Rejection body_read_failed(std::string_view reason) {
  return plain(400, "Failed to buffer the request body: " + std::string(reason));
}

// Text that is not valid JSON gets 400; JSON that does not fit the target type gets 422.
Rejection body_rejection(const ReadError& error) {
  if (error.is_syntax()) return plain(400, "Failed to parse the request body as JSON: " + error.detail());
  return plain(422, "Failed to deserialize the JSON body into the target type: " + error.detail());
}

// Pairs keep their order and their duplicates. Splitting comes before decoding, so an escaped "&"
// or "=" stays inside its name or value. "/x?a=1&&b" gives ("a", "1") and ("b", ""): empty pieces
// are dropped, and a name without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(form_decode(piece), std::string());
    else
      out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
  }
  return out;
}

// For a repeated name the last value wins.
std::map<std::string, std::string> query_map(std::string_view target) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : query_pairs(target)) out.insert_or_assign(std::move(name), std::move(value));
  return out;
}

namespace detail {

// On success u receives the magnitude, and i the signed value when is_signed is set; on failure
// neither is written.
std::optional<std::string> query_integer(std::string_view text, bool is_signed, std::uint64_t max,
                                         std::int64_t min, std::uint64_t& u, std::int64_t& i) {
  if (text.empty()) return "cannot parse integer from empty string";
  bool negative = false;
  std::string_view digits = text;
  // Without this check a lone "+" would leave no digits and be read as 0.
  if ((text[0] == '+' || text[0] == '-') && text.size() == 1) return "invalid digit found in string";
  if (text[0] == '+') {
    digits.remove_prefix(1);
  } else if (text[0] == '-' && is_signed) {
    // For an unsigned target the minus sign stays in digits, and the loop reports it as an invalid
    // digit.
    negative = true;
    digits.remove_prefix(1);
  }
  // Left to right, as the first problem met is the one reported.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : max;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d > limit without overflowing. With limit 255 and v = 25, digit 5 passes (250
    // / 10 = 25) but digit 6 fails (249 / 10 = 24). For a negative number the limit is the
    // magnitude of min, 128 for -128, computed above without negating min itself.
    if (v > (limit - d) / 10)
      return negative ? "number too small to fit in target type" : "number too large to fit in target type";
    v = v * 10 + d;
  }
  // The magnitude of min may not fit in a signed integer, so 128 becomes -(127) - 1. Zero is
  // handled apart because v - 1 would wrap for "-0".
  if (negative)
    i = v == 0 ? 0 : -static_cast<std::int64_t>(v - 1) - 1;
  else if (is_signed)
    i = static_cast<std::int64_t>(v);
  u = v;
  return std::nullopt;
}

std::optional<std::string> query_bool(std::string_view text, bool& out) {
  if (text == "true") {
    out = true;
    return std::nullopt;
  }
  if (text == "false") {
    out = false;
    return std::nullopt;
  }
  return "provided string was not `true` or `false`";
}

std::optional<std::string> query_float(std::string_view text, double& out) {
  if (text.empty()) return "cannot parse float from empty string";
  std::string_view s = text;
  bool negative = false;
  // The sign is taken off here because std::from_chars does not accept a leading "+".
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (iequals(s, "inf") || iequals(s, "infinity")) {
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return std::nullopt;
  }
  if (iequals(s, "nan")) {
    out = std::nan("");
    return std::nullopt;
  }
  // Refuses a second sign, as in "+-1", which std::from_chars would otherwise accept.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return "invalid float literal";
  double d = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ptr != s.data() + s.size() || (r.ec != std::errc{} && r.ec != std::errc::result_out_of_range))
    return "invalid float literal";
  // std::from_chars leaves d unchanged when out of range, so std::strtod supplies the result:
  // infinity for "1e999". It needs a terminated string, hence the copy.
  if (r.ec == std::errc::result_out_of_range) d = std::strtod(std::string(s).c_str(), nullptr);
  out = negative ? -d : d;
  return std::nullopt;
}

// An empty field leaves out the "field: " prefix.
Rejection query_rejection(std::string_view field, std::string_view message) {
  std::string body = "Failed to deserialize query string: ";
  if (!field.empty()) {
    body += field;
    body += ": ";
  }
  body += message;
  return plain(400, std::move(body));
}

Rejection path_invalid_utf8(std::string_view name) {
  return plain(400, "Invalid URL: Invalid UTF-8 in `" + std::string(name) + "`");
}

Rejection path_cannot_parse(std::string_view segment, std::string_view type) {
  return plain(400, "Invalid URL: Cannot parse `" + std::string(segment) + "` to a `" + std::string(type) + "`");
}

Rejection path_cannot_parse_at(std::size_t index, std::string_view segment, std::string_view type) {
  return plain(400, "Invalid URL: Cannot parse value at index " + std::to_string(index) + " with value `" +
                        std::string(segment) + "` to a `" + std::string(type) + "`");
}

}  // namespace detail

}  // namespace korvel_core::json
