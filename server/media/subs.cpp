/*
 * Rewrites ASS/SSA and SubRip text as WebVTT in one pass over its lines, building a single output
 * string that starts with the header. Each converter finds a cue's two times, brings them to the
 * form hh:mm:ss.mmm, gathers the cue's text, cleans and escapes it, and appends the cue only when
 * both times parse and some text is left. Input that doesn't fit is skipped without a report, so
 * one bad cue does not stop the rest. The helpers pass around views into the caller's text, which
 * must stay alive during the call; nothing is kept between calls.
 */
#include "server/media/subs.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "parser/text/regex.hpp"

namespace korvel_server::subs {
namespace {

using korvel_parser::regex::char_count;
using korvel_parser::regex::take_chars;
using korvel_parser::regex::trim_white_space;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Digits only, after at most one leading "+", fitting in 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value never grows far enough to wrap: 4294967295
    // passes, 4294967296 gives nullopt.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Keeps empty pieces, so column numbers stay right: "a,,b" gives "a", "" and "b". The result has
// at least one piece, even for empty text, and the pieces are views into the text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Lines cut at line feeds (a carriage return before one goes with the trimming or is dropped).
std::vector<std::string_view> lines_of(std::string_view text) {
  auto lines = split(text, '\n');
  for (auto& line : lines)
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return lines;
}

std::string vtt_time(std::uint32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t ms) {
  return fmt::format("{:02}:{:02}:{:02}.{:03}", h, m, s, ms);
}

// One pass from left to right into a new string; what was put in is not searched again, so "&" can
// become "&amp;" without looping. `from` must not be empty, or the search would never move on.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    auto at = text.find(from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// Trims every line, drops the blank ones, joins the rest with line feeds.
std::string tidy_lines(std::string_view text) {
  std::string out;
  for (auto line : split(text, '\n')) {
    line = trim_white_space(line);
    // A blank line ends a cue in WebVTT, so one left inside the text would cut the cue short.
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// --- ASS/SSA ----------------------------------------------------------------------------------

std::string clean_ass_text(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  std::size_t pos = 0;
  // Copies the text between the "{...}" blocks: "{\i1}Hi{\i0} there" becomes "Hi there".
  while (pos < raw.size()) {
    auto open = raw.find('{', pos);
    if (open == std::string_view::npos) break;
    auto close = raw.find('}', open + 1);
    if (close == std::string_view::npos) break;  // an unclosed "{" stays, with all after it
    text.append(raw.substr(pos, open - pos));
    pos = close + 1;
  }
  text.append(raw.substr(pos));
  // The ampersand goes first; after "<" it would turn "&lt;" into "&amp;lt;". Escaping ">" also
  // keeps a "-->" in the dialogue from reading as a timing line.
  replace_all(text, "&", "&amp;");
  replace_all(text, "<", "&lt;");
  replace_all(text, ">", "&gt;");
  replace_all(text, "\\N", "\n");
  replace_all(text, "\\n", "\n");
  replace_all(text, "\\h", " ");
  return tidy_lines(text);
}

// Column numbers, counted from 0, used until a Format line gives others.
struct Positions {
  std::size_t start = 1, end = 2, text = 9;
};

Positions read_format(std::string_view rest) {
  auto names = split(trim_white_space(rest), ',');
  for (auto& name : names) name = trim_white_space(name);
  auto find = [&](std::string_view wanted) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (iequals(names[i], wanted)) return i;
    return std::nullopt;
  };
  Positions p;
  p.start = find("start").value_or(1);
  p.end = find("end").value_or(2);
  // split returns at least one name, so the subtraction can't go below zero. Without a "Text"
  // column the last one is taken.
  p.text = find("text").value_or(names.size() - 1);
  return p;
}

// --- SubRip -----------------------------------------------------------------------------------

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "01:02:03,456", "1:02:03.4", "02:03,456" (no hours).
std::optional<std::string> srt_time(std::string_view text) {
  auto comma = text.find_first_of(",.");
  std::string_view clock = text.substr(0, comma);
  std::string_view fraction = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  auto parts = split(clock, ':');
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  std::array<std::uint32_t, 3> hms{0, 0, 0};
  // Fills from the right, so two parts leave the hours at 0: "02:03,456" gives offset 1, hms {0,
  // 2, 3} and "00:02:03.456".
  std::size_t offset = 3 - parts.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Nine digits at most fit in 32 bits, so the read_u32 below can't come back empty.
    if (!all_digits(parts[i]) || parts[i].size() > 9) return std::nullopt;
    hms[offset + i] = *read_u32(parts[i]);
  }
  std::uint32_t ms = 0;
  if (comma != std::string_view::npos) {
    if (!all_digits(fraction)) return std::nullopt;
    std::string digits(fraction.substr(0, 3));
    // The digits are a decimal fraction, so they are padded on the right: "4" becomes "400", while
    // "4567" was cut to "456".
    digits.resize(3, '0');
    ms = *read_u32(digits);
  }
  return vtt_time(hms[0], hms[1], hms[2], ms);
}

bool is_timing_line(std::string_view line) {
  auto arrow = line.find("-->");
  return arrow != std::string_view::npos && srt_time(trim_white_space(line.substr(0, arrow))).has_value();
}

void escape_into(std::string& out, char c) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default: out += c;
  }
}

// SubRip markup as WebVTT cue text: <i>, <b>, <u> kept (attributes dropped), <font> and <s>
// removed, "{\...}" override blocks removed, everything else escaped.
std::string clean_srt_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == '{' && i + 1 < raw.size() && raw[i + 1] == '\\') {
      auto close = raw.find('}', i);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    if (c == '<') {
      auto close = raw.find('>', i);
      if (close != std::string_view::npos) {
        std::string_view inner = raw.substr(i + 1, close - i - 1);
        bool end_tag = !inner.empty() && inner.front() == '/';
        if (end_tag) inner.remove_prefix(1);
        std::string name;
        // The name is the leading run of letters in lower case, so "<I>" comes out as "<i>" and
        // "<font color=red>" gives "font".
        for (char n : inner) {
          if (!((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z'))) break;
          name += lower(n);
        }
        std::string_view after = inner.substr(name.size());
        // The name must be followed by a space or the end of the tag: "<b1>" and "<i/>" fail here
        // and are escaped as text.
        bool tag_shape = !name.empty() && (after.empty() || after.front() == ' ');
        if (tag_shape && (name == "i" || name == "b" || name == "u")) {
          out += end_tag ? "</" : "<";
          out += name;
          out += '>';
          i = close + 1;
          continue;
        }
        if (tag_shape && (name == "font" || name == "s")) {
          i = close + 1;
          continue;
        }
      }
    }
    escape_into(out, c);
    ++i;
  }
  return tidy_lines(out);
}

}  // namespace

std::optional<std::string> ass_time_to_vtt(std::string_view field) {
  field = trim_white_space(field);
  auto dot = field.find('.');
  std::string_view clock = field.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view("0") : field.substr(dot + 1);
  auto pieces = split(clock, ':');
  if (pieces.size() < 3) return std::nullopt;
  auto h = read_u32(pieces[pieces.size() - 3]);
  auto m = read_u32(pieces[pieces.size() - 2]);
  auto s = read_u32(pieces[pieces.size() - 1]);
  if (!h || !m || !s) return std::nullopt;
  if (fraction.empty()) return std::nullopt;
  std::uint32_t ms = 0;
  // Up to two digits count as hundredths, so "50" becomes 500 ms; from three on, the first three
  // are the milliseconds, so "5004" gives 500.
  if (char_count(fraction) <= 2) {
    auto hundredths = read_u32(fraction);
    if (!hundredths) return std::nullopt;
    ms = *hundredths * 10;
  } else {
    std::string_view first = take_chars(fraction, 3);
    if (first.size() != 3) return std::nullopt;  // a character outside ASCII among them
    auto value = read_u32(first);
    if (!value) return std::nullopt;
    ms = *value;
  }
  return vtt_time(*h, *m, *s, ms);
}

std::string ass_to_webvtt(std::string_view text) {
  std::string out = "WEBVTT\n\n";
  bool in_events = false;
  Positions pos;
  std::string last_start, last_end, last_text;
  bool have_last = false;
  for (auto line : split(text, '\n')) {
    line = trim_white_space(line);
    if (line.empty()) continue;
    // Any section header but [Events] closes it, so the Format line of a styles section can't
    // change the columns.
    if (line.front() == '[') {
      in_events = iequals(line, "[Events]");
      continue;
    }
    if (!in_events) continue;
    if (line.starts_with("Format:") || line.starts_with("format:")) {
      pos = read_format(line.substr(7));
      continue;
    }
    if (!line.starts_with("Dialogue:") && !line.starts_with("dialogue:")) continue;
    auto fields = split(trim_white_space(line.substr(9)), ',');
    if (fields.size() <= std::max({pos.start, pos.end, pos.text})) continue;
    auto start = ass_time_to_vtt(fields[pos.start]);
    auto end = ass_time_to_vtt(fields[pos.end]);
    if (!start || !end) continue;
    std::string raw;
    // Commas in the dialogue were split too, so the fields from the text column on are joined
    // again: with the text at 9, "Hello" and " world" in fields 9 and 10 give "Hello, world". When
    // a time column comes after the text this would swallow it, so a single field is taken.
    if (pos.text >= std::max(pos.start, pos.end)) {
      for (std::size_t i = pos.text; i < fields.size(); ++i) {
        if (i > pos.text) raw += ',';
        raw += fields[i];
      }
    } else {
      raw = std::string(fields[pos.text]);
    }
    std::string cue = clean_ass_text(raw);
    if (cue.empty()) continue;
    // Compares with the last cue written only, so equal cues in a row collapse while a repeat
    // after another cue stays.
    if (have_last && *start == last_start && *end == last_end && cue == last_text) continue;
    out += *start;
    out += " --> ";
    out += *end;
    out += '\n';
    out += cue;
    out += "\n\n";
    last_start = std::move(*start);
    last_end = std::move(*end);
    last_text = std::move(cue);
    have_last = true;
  }
  return out;
}

std::string srt_to_webvtt(std::string_view text) {
  std::string out = "WEBVTT\n\n";
  auto lines = lines_of(text);
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = trim_white_space(lines[i]);
    auto arrow = line.find("-->");
    if (arrow == std::string_view::npos) {
      ++i;  // a cue number, or a stray line between cues
      continue;
    }
    std::string_view left = trim_white_space(line.substr(0, arrow));
    std::string_view right = trim_white_space(line.substr(arrow + 3));
    right = right.substr(0, right.find_first_of(" \t"));  // position settings after the end time
    auto start = srt_time(left);
    auto end = srt_time(right);
    std::string raw;
    // Takes the text even when a time failed to parse, so a bad cue's lines are skipped with it.
    // On leaving, `i` is at the line that ended the cue, which the outer loop looks at next.
    for (++i; i < lines.size(); ++i) {
      std::string_view body = lines[i];
      if (trim_white_space(body).empty()) break;
      // A timing line with no blank line before it starts the next cue, and so does a cue number
      // right above one.
      if (is_timing_line(body)) break;
      if (all_digits(trim_white_space(body)) && i + 1 < lines.size() && is_timing_line(lines[i + 1])) break;
      if (!raw.empty()) raw += '\n';
      raw += body;
    }
    if (!start || !end) continue;
    std::string cue = clean_srt_text(raw);
    if (cue.empty()) continue;
    out += *start;
    out += " --> ";
    out += *end;
    out += '\n';
    out += cue;
    out += "\n\n";
  }
  return out;
}

bool is_empty_webvtt(std::string_view vtt) { return trim_white_space(vtt) == "WEBVTT"; }

}  // namespace korvel_server::subs
