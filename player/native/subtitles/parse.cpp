/*
 * Turns subtitle text, WebVTT or the plainer numbered kind, into cues sorted by start time. Line
 * ends are unified first, then the text is cut into blocks at blank lines; in each block the first
 * line with two readable times opens the cue and the lines after it become its text. Blocks
 * without times or text are skipped, so bad input gives fewer cues, never an error. The helpers
 * pass views into their argument, which must outlive them.
 */
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/utf8.hpp"
#include "player/native/subtitles/subtitles.hpp"

namespace korvel_player::native::subtitles {
namespace {

// Decodes the code point at `i` of well-formed UTF-8, advancing `i`.
char32_t next_char(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The first byte tells the length: for C2 A0 it is 2, and the bits 0x02 and 0x20 combine to
  // 0xA0, the no-break space.
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text counts as one byte, so nothing is read past the end.
  if (i + len > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

bool is_space(char32_t c) {
  // U+200B and U+FEFF are not in the set, so trim keeps them; that is why parse_subtitles strips a
  // byte order mark itself.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!is_space(next_char(s, i))) break;
    begin = i;
  }
  // next_char only decodes forwards, so the end is found by remembering where the last non-space
  // character stopped. Text of white space alone leaves it at `begin`, an empty view.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    char32_t c = next_char(s, i);
    if (!is_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

// The first whitespace-separated word.
std::string_view first_word(std::string_view s) {
  s = trim(s);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (is_space(next_char(s, i))) return s.substr(0, at);
  }
  return s;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}

// A floating-point number as a strict reader takes it: optional sign, digits with an optional
// point and exponent, or "inf"/"infinity"/"nan"; nothing around it.
std::optional<double> read_number(std::string_view s) {
  // from_chars takes no leading plus, so one is removed here; without the second check "+-5" would
  // read as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) {
    // Out of range still reads (as infinity or zero), as an ordinary float reader does.
    if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) return value;
    return std::nullopt;
  }
  return value;
}

// Digits only, optionally after one "+", in the given base, fitting 32 bits.
std::optional<std::uint32_t> read_code(std::string_view s, int base) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<char32_t> reference(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name == "nbsp") return U'\u00A0';
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  std::optional<std::uint32_t> code;
  if (name.starts_with('x') || name.starts_with('X')) code = read_code(name.substr(1), 16);
  else code = read_code(name, 10);
  // Surrogates and values above 0x10FFFF are no characters and cannot be encoded in UTF-8; such a
  // reference stays in the text as written.
  if (!code || (*code >= 0xD800 && *code <= 0xDFFF) || *code > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(*code);
}

std::string remove_markup(std::string_view line) {
  std::string out;
  int depth = 0;
  // Working on bytes is enough: '<' and '>' never occur inside a multi-byte UTF-8 sequence.
  // Nesting is counted, so "<a<b>c>d" leaves "d".
  for (char c : line) {
    if (c == '<') ++depth;
    else if (c == '>') depth = depth > 0 ? depth - 1 : 0;
    else if (depth == 0) out += c;
  }
  return out;
}

std::string decode_references(std::string_view line) {
  if (line.find('&') == std::string_view::npos) return std::string(line);
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '&') {
      out += line[i++];
      continue;
    }
    std::size_t semi = line.find(';', i + 1);
    if (semi != std::string_view::npos) {
      std::string_view name = line.substr(i + 1, semi - i - 1);
      std::size_t n = char_count(name);
      // Counted in characters, not bytes; a distant semicolon that belongs to ordinary text is
      // ruled out here.
      if (n >= 2 && n <= 10) {
        if (auto c = reference(name)) {
          korvel_core::utf8::append(out, *c);
          // Continues after the semicolon, so a decoded character is not read again: "&amp;lt;"
          // becomes "&lt;", not "<".
          i = semi + 1;
          continue;
        }
      }
    }
    // Not a known reference: the ampersand stays and the scan resumes right behind it, so "& &lt;"
    // still gives "& <".
    out += '&';
    ++i;
  }
  return out;
}

// Sort key of a double in IEEE total order.
std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  // Flips every bit but the sign of a negative value, so that larger magnitudes sort lower: -0.0
  // maps to -1, just below +0.0 at 0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  // Holds at least one part, even for empty text. The separator must not be empty, or the search
  // would never advance.
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
}

}  // namespace

std::optional<double> parse_timestamp(std::string_view text) {
  std::string t(trim(text));
  // Lets a decimal comma through: "01:02:03,5" gives 2 * 60 + 1 * 3600 + 3.5 = 3723.5 seconds.
  std::replace(t.begin(), t.end(), ',', '.');
  auto parts = split(t, ":");
  if (parts.size() > 3) return std::nullopt;
  std::vector<double> values;
  for (auto part : parts) {
    auto v = read_number(part);
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  // Fields count from the right, so "02:03" is minutes and seconds; hours have no upper limit.
  double hours = 0, minutes = 0, seconds = values.back();
  if (values.size() >= 2) minutes = values[values.size() - 2];
  if (values.size() == 3) hours = values[0];
  if (minutes >= 60) return std::nullopt;
  if (seconds < 0 || seconds >= 60) return std::nullopt;
  return minutes * 60 + hours * 3600 + seconds;
}

std::vector<SubtitleCue> parse_subtitles(std::string_view input) {
  while (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r') {
      text += '\n';
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      text += input[i];
    }
  }
  // The block kinds below are skipped only under this header; elsewhere a block starting with
  // "NOTE" is still searched for times.
  const bool vtt = trim(text).starts_with("WEBVTT");

  std::vector<SubtitleCue> cues;
  for (std::string_view raw_block : split(text, "\n\n")) {
    std::string_view block = trim(raw_block);
    if (block.empty()) continue;
    if (vtt && (block.starts_with("WEBVTT") || block.starts_with("NOTE") || block.starts_with("STYLE") ||
                block.starts_with("REGION")))
      continue;
    auto lines = split(block, "\n");
    std::optional<std::pair<double, double>> times;
    std::size_t index = 0;
    // Passes over a cue number or name above the times; an arrow line whose times do not read is
    // passed over as well.
    for (; index < lines.size(); ++index) {
      std::string_view line = lines[index];
      if (line.ends_with('\r')) line.remove_suffix(1);
      auto arrow = line.find("-->");
      if (arrow == std::string_view::npos) continue;
      auto start = parse_timestamp(trim(line.substr(0, arrow)));
      // WebVTT may put settings after the end time: of "00:05.000 align:start" only the first word
      // is read.
      auto end = parse_timestamp(first_word(line.substr(arrow + 3)));
      if (start && end) {
        times = std::pair(*start, *end);
        break;
      }
    }
    if (!times) continue;
    SubtitleCue cue;
    for (++index; index < lines.size(); ++index) {
      std::string_view line = lines[index];
      if (line.ends_with('\r')) line.remove_suffix(1);
      // Markup goes first: in the other order an escaped "&lt;i&gt;" would turn into a tag and
      // vanish instead of showing as "<i>".
      std::string cleaned = decode_references(remove_markup(line));
      std::string_view kept = trim(cleaned);
      if (!kept.empty()) cue.lines.emplace_back(kept);
    }
    if (cue.lines.empty()) continue;
    cue.start = times->first;
    // An end before the start is raised to it: 5 s to 3 s becomes 5 s to 5 s, so a cue's length is
    // not negative.
    cue.end = times->second < times->first ? times->first : times->second;
    cues.push_back(std::move(cue));
  }
  // Cues with the same start keep their order in the text. The integer key orders NaN as well,
  // which a plain < on doubles does not, and the sort needs a consistent order.
  std::stable_sort(cues.begin(), cues.end(), [](const SubtitleCue& a, const SubtitleCue& b) {
    return total_order_key(a.start) < total_order_key(b.start);
  });
  return cues;
}

}  // namespace korvel_player::native::subtitles
