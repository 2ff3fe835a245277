/*
 * Turns text into a WebUrl and back by the browsers' rules. parse_web_url cleans the input, then
 * walks it in one loop where the current state decides what a byte means and when the shared
 * buffer becomes a scheme, credential, host, port, path segment or query. Host text goes through
 * parse_host, which picks IPv6, IPv4, a domain or an opaque host and gives back its serialised
 * form. Credentials, path, query and fragment are percent-encoded as they are stored, so href only
 * has to join the pieces. A failure in a helper ends the whole parse with that helper's error.
 */
#include "parser/net/whatwg_url.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>
#include <unicode/uidna.h>

namespace korvel_parser::url {
namespace {

using korvel_core::Result;

// Stands for the end of the input. The parsers read bytes into an int as 0 to 255, so -1 cannot
// collide with one, and the character tests below answer false for it.
constexpr int eof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A scheme without a known default, file included, gives an empty result. That compares unequal to
// any port number, so an explicit port is then kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// ---- percent-encode sets ----
enum class Set { c0, fragment, query, special_query, path, userinfo };

// Tells whether a byte must be percent-encoded in the given place. Path extends query and userinfo
// extends path, while fragment stands apart because it has the backquote but not "#". The percent
// sign is in none of the sets, so escapes already in the input survive: "%41" stays "%41" and does
// not become "%2541".
bool in_set(unsigned char c, Set set) {
  // Control bytes, DEL and the bytes of non-ASCII UTF-8 text are encoded in every set, so encoded
  // output is printable ASCII.
  if (c < 0x20 || c > 0x7E) return true;
  if (set == Set::c0) return false;
  if (set == Set::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == Set::query) return query;
  if (set == Set::special_query) return query || c == '\'';
  bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == Set::path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
         c == '^' || c == '|';
}

void encode_into(std::string& out, std::string_view bytes, Set set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // The byte is taken as unsigned so that the shift gives an index from 0 to 15. The byte 0xE9 is
  // written as "%E9".
  for (unsigned char c : bytes) {
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it stands, so "a%4" and "a%zz"
    // come out unchanged. For a domain, parse_host then refuses the leftover sign.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      auto nibble = [](char h) { return is_digit(h) ? h - '0' : lower(h) - 'a' + 10; };
      out += static_cast<char>(nibble(text[i + 1]) * 16 + nibble(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---- hosts ----
bool forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Applied to a domain after decoding and mapping, where a remaining "%" means a broken escape or
// one that was encoded twice.
bool forbidden_domain_byte(unsigned char c) { return forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Reads one part as decimal, as hexadecimal after "0x" or as octal after a leading zero: "10" is
// 10, "0x10" is 16 and "010" is 8. The result is empty when the part is no number, as with "09",
// since 9 is not an octal digit.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" can be empty by now, and it counts as zero. A lone "0" took neither prefix
  // branch, because both need two characters.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (is_digit(c)) digit = c - '0';
    else if (radix == 16 && is_hex(c)) digit = lower(c) - 'a' + 10;
    else return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // past any valid address; keeps it bounded
  }
  return value;
}

// The parts are views into the text, which must outlive them. There is at least one part even for
// empty text, so callers may use back() unchecked; "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Whether the domain's last label (or the one before an empty last label) is a number, so the
// domain must be read as an IPv4 address.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return korvel_core::fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return korvel_core::fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return korvel_core::fail("invalid IPv4 address");
  // The last part must fit the bytes left for it: below 2^32 when it stands alone, below 256 when
  // it is the fourth. The part count is known to be 1 to 4 here, which keeps the shift between 8
  // and 32.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return korvel_core::fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

// Expects the text between the brackets and returns the compressed form with brackets. While
// reading, piece is the next of the eight 16-bit slots to fill, and compress is the slot just
// after the "::", or -1 while none has been seen.
Result<std::string> parse_ipv6(std::string_view input) {
  auto failure = [] { return korvel_core::fail("invalid IPv6 address"); };
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : eof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure();
    p += 2;
    // The "::" uses up one zero slot at once, so compress points at the first slot written after
    // it.
    compress = ++piece;
  }
  while (at(p) != eof) {
    // Keeps the writes to address below within its eight slots; a ninth piece is an error.
    if (piece == 8) return failure();
    if (at(p) == ':') {
      if (compress != -1) return failure();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      int c = at(p);
      value = value * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : lower(static_cast<char>(c)) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return failure();
      // The digits just read belong to a dotted IPv4 tail, so they are read again as decimal. The
      // tail fills two slots, so it may start no later than slot 6.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return failure();
      int numbers_seen = 0;
      while (at(p) != eof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return failure();
        }
        if (!is_digit(at(p))) return failure();
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          // The value -1 means that no digit of this number has been read yet. A zero followed by
          // another digit is refused, so "01" fails here, unlike in a plain IPv4 host.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return failure();
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return failure();
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure();
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon may not end the address, so "1:" fails. In "1::" the second colon is still
      // unread at this point and is taken as the compression on the next pass.
      if (at(p) == eof) return failure();
    } else if (at(p) != eof) {
      return failure();
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end, last one first, leaving zeros in the gap. For
  // "1::2" compress is 2 and piece is 3, so one swap takes the 2 from slot 2 to slot 7. Without
  // "::" all eight slots must have been filled.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure();
  }
  // The first longest run of two or more zero pieces is written "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and the starting length of 1
    // leaves a single zero piece written out.
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // A piece before the run has already written its own colon, so one more completes the "::";
      // a run at the start has to write both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[static_cast<std::size_t>(i)]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Mapping and validation of an international domain name, browser-lenient: hyphen and DNS
// length rules are not applied.
Result<std::string> domain_to_ascii(const std::string& domain) {
  // An ASCII name only needs lower-casing and skips ICU. The exception is a name with an "xn--"
  // label, whose encoded content ICU has to check; the search runs on the lowered copy, so "XN--"
  // is found too.
  bool plain = true;
  for (unsigned char c : domain)
    if (c >= 0x80) plain = false;
  if (plain) {
    std::string out;
    out.reserve(domain.size());
    for (char c : domain) out += lower(c);
    bool punycode = false;
    for (auto label : split_dots(out))
      if (label.starts_with("xn--")) punycode = true;
    if (!punycode) return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Opened on first need and kept for later calls. If opening fails, the null pointer is kept as
  // well, and each later name that gets this far is refused.
  static UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (!idna) return korvel_core::fail("invalid international domain name");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  // On overflow ICU reports the length it needs, and the second call gets exactly that much. The
  // missing room for a terminating zero then yields a warning, which U_FAILURE does not count as a
  // failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  constexpr uint32_t lenient = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                               UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Two separate results have to be checked: status tells whether the call worked, and info.errors
  // what is wrong with the name itself. The lenient bits are masked out, so an empty or overlong
  // label passes.
  if (U_FAILURE(status) || (info.errors & ~lenient) != 0) return korvel_core::fail("invalid international domain name");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Picks the kind of host in a fixed order: brackets mean IPv6 under any scheme, then a non-special
// scheme gets an opaque host, and the rest is a domain or an IPv4 address.
Result<std::string> parse_host(std::string_view input, bool not_special) {
  if (input.starts_with('[')) {
    // A lone "[" fails here, so the text has at least two characters when both brackets are cut
    // off.
    if (!input.ends_with(']')) return korvel_core::fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // An opaque host is neither decoded nor lower-cased: "%41" and capital letters stay as given.
  if (not_special) {
    for (unsigned char c : input)
      if (forbidden_host_byte(c)) return korvel_core::fail("invalid domain character");
    std::string out;
    encode_into(out, input, Set::c0);
    return out;
  }
  // The order matters: decode, map, then check. "ex%41mple.org" becomes "example.org", while
  // "a%2Fb" turns into "a/b" and is refused below because of the slash. The IPv4 test comes last
  // so that it too sees the mapped text.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ascii->empty()) return korvel_core::fail("empty host");
  for (unsigned char c : *ascii)
    if (forbidden_domain_byte(c)) return korvel_core::fail("invalid domain character");
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- paths ----
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// An encoded dot counts as a dot, in either letter case, so ".%2E" climbs one level just as ".."
// does.
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
// Input may write a drive as "C:" or "C|". The path state stores the first segment of a file URL
// with the colon, so stored paths are tested with the normalized form.
bool drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// The drive must be the whole text or be followed by a delimiter: "C|/x" counts, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

void shorten(WebUrl& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// What the byte under the cursor is being read as. The fragment state has no way out, since
// everything after the first "#" belongs to it.
enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative, relative_slash,
  special_authority_slashes, special_authority_ignore_slashes, authority, host, port, file, file_slash, file_host,
  path_start, path, opaque_path, query, fragment,
};

// Strips spaces and control bytes from both ends. The casts keep bytes of UTF-8 text from
// comparing as negative numbers where char is signed, which would trim them as well.
std::string_view trim_input(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

}  // namespace

bool WebUrl::is_special() const noexcept { return special_scheme(scheme); }

std::string WebUrl::path_text() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  // Each segment brings its own leading slash, so one empty segment gives "/" and an empty list
  // gives no path at all.
  for (const auto& segment : path) out += '/' + segment;
  return out;
}

std::string WebUrl::href() const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    // A password without a user name still needs the "@", and is written as ":", the password and
    // "@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path such as "//b" right after the scheme would be read back as the host
    // "b". The "/." in front prevents that: "a:/.//b" survives a round trip.
    out += "/.";
  }
  out += path_text();
  // An empty but present query or fragment keeps its "?" or "#"; only an absent one writes
  // nothing.
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

// The base may be null and is only read during the call; the result holds copies of what it takes
// from it. The first error ends the parse, so no half-filled WebUrl is returned.
Result<WebUrl> parse_web_url(std::string_view raw, const WebUrl* base) {
  // Tabs and line breaks are removed from the middle as well as the ends, so a host or scheme
  // split across two lines is joined again.
  std::string input;
  for (char c : trim_input(raw))
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  WebUrl url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());
  // Positions outside the input on either side read as eof, which lets handlers look ahead or step
  // back without their own range checks.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
  };
  auto rest = [&](std::ptrdiff_t i) -> std::string_view {
    return i < size ? std::string_view(input).substr(static_cast<std::size_t>(i)) : std::string_view();
  };
  auto copy_authority = [&](const WebUrl& from) {
    url.username = from.username;
    url.password = from.password;
    url.host = from.host;
    url.port = from.port;
  };

  // Each pass hands one byte to the current state. A handler that writes --p gives the same byte
  // to the next state, because the loop's ++p brings it back. The position is signed since
  // stepping back from the first byte makes it -1.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    // Worked out before the handler runs, so a handler that sets url.scheme has to ask
    // url.is_special() again.
    const bool special = url.is_special();
    const bool slash = c == '/' || (special && c == '\\');
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;
      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          // The exchange also empties the buffer, which later states expect to start with nothing
          // in it.
          url.scheme = std::exchange(buffer, {});
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.is_special() && base && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (url.is_special()) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            // Steps over the first slash, so the next state sees what follows it: another slash
            // starts an authority, anything else a path.
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // The text turned out to have no scheme, as in "foo/bar". What was collected is dropped
          // and reading restarts at the first byte.
          buffer.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;
      case State::no_scheme:
        // An opaque path has no segments to resolve against, so with such a base only a reference
        // starting with "#" is accepted.
        if (!base || (base->has_opaque_path && c != '#')) return korvel_core::fail("relative URL without a base");
        if (base->has_opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.has_opaque_path = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;
      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::relative:
        // This state is entered only when a base exists, so it is used without a null check. Once
        // the scheme is copied, the backslash test below can tell whether it is special.
        url.scheme = base->scheme;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority(*base);
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != eof) {
            // A reference with a path of its own loses the base's query and last segment: "c"
            // against "/a/b?x" gives "/a/c". An empty reference gets here with eof and keeps both.
            url.query.reset();
            shorten(url);
            state = State::path;
            --p;
          }
        }
        break;
      case State::relative_slash:
        // Two slashes start a new authority and keep only the base's scheme. A single one keeps
        // the base's authority and replaces its path.
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority(*base);
          state = State::path;
          --p;
        }
        break;
      case State::special_authority_slashes:
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        state = State::special_authority_ignore_slashes;
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;
      case State::authority:
        if (c == '@') {
          // An earlier "@" turned out to belong to the credentials, so it is put back in encoded
          // form. In "a@b@c" the user name becomes "a%40b" and the host "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon separates the name from the password; later ones are part of
            // the password and are encoded. The flag outlives this block because a further "@" may
            // add more text to it.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, std::string_view(&b, 1), Set::userinfo);
          }
          buffer.clear();
        } else if (c == eof || slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return korvel_core::fail("empty host");
          // The text since the last "@" was the host and port. Going back by its length plus one
          // makes the loop's ++p land on its first byte, and the host state reads it again.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return korvel_core::fail("empty host");
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == eof || slash || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return korvel_core::fail("empty host");
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          // Colons inside brackets belong to an IPv6 address and must not start the port.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == eof || slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            // Leading zeros are dropped before the length check, so "00080" is 80 and a port of
            // only zeros is 0. At most five digits are then converted, and values above 65535 are
            // refused.
            std::size_t digits = buffer.find_first_not_of('0');
            std::string_view significant = digits == std::string::npos ? "0" : std::string_view(buffer).substr(digits);
            unsigned value = 0;
            if (significant.size() > 5 || std::from_chars(significant.data(), significant.data() + significant.size(), value).ec != std::errc{} ||
                value > 65535)
              return korvel_core::fail("invalid port number");
            auto port = static_cast<std::uint16_t>(value);
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = port;
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return korvel_core::fail("invalid port number");
        }
        break;
      case State::file:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != eof) {
            url.query.reset();
            // A reference that starts with its own drive letter replaces the base path completely
            // instead of being added to its folder.
            if (!starts_with_drive_letter(rest(p))) shorten(url);
            else url.path.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(rest(p)) && !base->path.empty() && normalized_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (drive_letter(buffer)) {
            state = State::path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(host.error());
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path:
        if (c == eof || slash || c == '?' || c == '#') {
          if (double_dot(buffer)) {
            shorten(url);
            // A dot segment at the end leaves an empty segment in its place, which keeps the
            // closing slash: "/a/b/.." gives "/a/". If a slash follows, the next segment takes
            // that place.
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            // The drive is rewritten only as the first segment of a file URL, turning "C|" into
            // "C:" for the later normalized tests.
            if (url.scheme == "file" && url.path.empty() && drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          char b = static_cast<char>(c);
          encode_into(buffer, std::string_view(&b, 1), Set::path);
        }
        break;
      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != eof) {
          char b = static_cast<char>(c);
          encode_into(url.opaque_path, std::string_view(&b, 1), Set::c0);
        }
        break;
      case State::query:
        if (c == '#' || c == eof) {
          // The query is encoded in one go when it ends, with the larger set for special schemes,
          // which also escapes the apostrophe. The dereference relies on each jump to this state
          // setting query to empty text first.
          encode_into(*url.query, buffer, special ? Set::special_query : Set::query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::fragment:
        if (c != eof) {
          char b = static_cast<char>(c);
          encode_into(*url.fragment, std::string_view(&b, 1), Set::fragment);
        }
        break;
    }
    if (c == eof && p >= size) break;
  }
  return url;
}

// There is no base, so a relative reference gives an empty result, as do "mailto:" URLs and file
// URLs without a host.
std::optional<std::string> host_of_url(std::string_view input) {
  auto url = parse_web_url(input);
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  return std::move(*url->host);
}

}  // namespace korvel_parser::url
