#include "parser/extractors/ssr.hpp"

namespace korvel_parser::extractors::ssr {
namespace {

// RE2's "\b" knows only ASCII word characters, so a class or attribute name glued to a Cyrillic
// letter would pass it. The boundaries are spelt out instead: the character on the far side of
// a boundary is matched as a Unicode word or non-word character, whichever the boundary needs,
// next to the word's own first or last character. Every such piece is a non-capturing group, so
// the templates' capture groups and match starts stay those of the plain templates.

const regex::Pattern kWordFirst{R"(^\w)"};
const regex::Pattern kWordLast{R"(\w$)"};

bool starts_with_word_char(std::string_view word) { return kWordFirst.is_match(word); }
bool ends_with_word_char(std::string_view word) { return kWordLast.is_match(word); }

// What stands between `[^"']*` text inside a quoted value and a word with a boundary before it.
std::string boundary_before_in_value(std::string_view word) {
  if (word.empty()) return R"([^"']*)";
  return starts_with_word_char(word) ? R"((?:[^"']*[^"'\w])?)" : R"([^"']*\w)";
}

// The same after the word, up to the value's closing quote.
std::string boundary_after_in_value(std::string_view word) {
  if (word.empty()) return R"([^"']*)";
  return ends_with_word_char(word) ? R"((?:[^"'\w][^"']*)?)" : R"(\w[^"']*)";
}

std::optional<regex::Regex> compile_pattern(std::string pattern) {
  auto compiled = regex::Regex::compile(pattern);
  if (!compiled) return std::nullopt;
  return *std::move(compiled);
}

std::string joined(std::string_view before, std::string_view word, std::string_view after) {
  std::string pattern;
  pattern.reserve(before.size() + word.size() * 2 + after.size());
  pattern.append(before).append(regex::escape(word)).append(after);
  return pattern;
}

// An opening tag up to an attribute whose name has a boundary before it: the character before
// the name is never a word character, since the tag name's letter stands before it at least.
constexpr std::string_view kTagToId = R"(<[a-z][^>]*[^>\w]id\s*=\s*["'])";
constexpr std::string_view kIdAfter = R"(["'][^>]*>)";
constexpr std::string_view kTagToClass = R"(<[a-z][^>]*[^>\w]class\s*=\s*["'])";
constexpr std::string_view kClassAfter = R"(["'][^>]*>)";
constexpr std::string_view kPrefixAfter = R"((?:["']|\s[^"']*["'])[^>]*>)";
// "<img" and a non-word character: the boundary after the tag name.
constexpr std::string_view kImgClassFirstBefore = R"(<img[^>\w][^>]*class="[^"]*)";
constexpr std::string_view kImgClassFirstAfter = R"([^"]*"[^>]*src\s*=\s*["']([^"']+)["'])";
constexpr std::string_view kImgSrcFirstBefore = R"(<img[^>\w][^>]*src\s*=\s*["']([^"']+)["'][^>]*class="[^"]*)";
constexpr std::string_view kImgSrcFirstAfter = R"([^"]*")";

std::optional<regex::Regex> class_template(std::string_view word) {
  std::string pattern(kTagToClass);
  pattern += boundary_before_in_value(word);
  pattern += regex::escape(word);
  pattern += boundary_after_in_value(word);
  pattern += kClassAfter;
  return compile_pattern(std::move(pattern));
}

std::optional<regex::Regex> attr_template(std::string_view name) {
  // The boundary before the name: the start of the tag text or a character of the other kind.
  std::string pattern;
  if (!name.empty()) pattern = starts_with_word_char(name) ? R"((?:^|[^\w]))" : R"(\w)";
  pattern += regex::escape(name);
  pattern += R"(\s*=\s*["']([^"']*)["'])";
  return compile_pattern(std::move(pattern));
}

std::optional<std::string> first_capture_of(const regex::Regex& re, std::string_view text) {
  auto caps = re.captures(text);
  if (!caps) return std::nullopt;
  if (auto g1 = caps->get(1)) return std::string(*g1);
  return std::string(caps->whole());
}

std::optional<std::string> first_group_of(const regex::Regex& re, std::string_view text) {
  auto caps = re.captures(text);
  if (!caps) return std::nullopt;
  if (auto g1 = caps->get(1)) return std::string(*g1);
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> first_two_of(const regex::Regex& re,
                                                                std::string_view text) {
  auto caps = re.captures(text);
  if (!caps) return std::nullopt;
  auto g1 = caps->get(1), g2 = caps->get(2);
  if (!g1 || !g2) return std::nullopt;
  return std::pair{std::string(*g1), std::string(*g2)};
}

std::optional<std::string> attr_of_tag_found_by(const std::optional<regex::Regex>& re, std::string_view page,
                                                std::string_view name) {
  if (!re) return std::nullopt;
  auto span = re->find(page);
  if (!span) return std::nullopt;
  return attr(page.substr(span->start, span->end - span->start), name);
}

std::vector<std::string> blocks(const std::optional<regex::Regex>& re, std::string_view page) {
  std::vector<std::string> out;
  if (!re) return out;
  auto starts = re->find_all(page);
  out.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    auto end = i + 1 < starts.size() ? starts[i + 1].start : page.size();
    out.emplace_back(page.substr(starts[i].start, end - starts[i].start));
  }
  return out;
}

// The bytes of the character at `pos` as a tag takes it, or 0 for a byte that begins none: an
// ASCII byte, or a lead byte C2-DF, E0-EF or F0-F4 followed by one, two or three continuation
// bytes. Loose on purpose (overlong three- and four-byte forms, surrogates and values past
// U+10FFFF pass), as the regular expression engine's "[^>]" took them before this scanner.
std::size_t tag_char_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  else
    return 0;
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 0;
  return length;
}

// The end of the tag that opens at `open` (just past its ">"), or, when none closes there, the
// place where the search for one gave up: the end of the text, or a byte that begins no
// character (a tag holds characters only). Every "<" before that place would run into it as
// well, so the next tag can only open after it: one pass over the text in all.
struct TagScan {
  bool closed;
  std::size_t end;
};
TagScan scan_tag(std::string_view text, std::size_t open) {
  std::size_t pos = open + 1;
  while (pos < text.size()) {
    if (text[pos] == '>') return {true, pos + 1};
    const std::size_t length = tag_char_length(text, pos);
    if (length == 0) return {false, pos};
    pos += length;
  }
  return {false, pos};
}

// Each tag ("<", characters other than ">", then ">") becomes one blank.
std::string blank_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t open = text.find('<', from);
    if (open == std::string_view::npos) break;
    const TagScan tag = scan_tag(text, open);
    if (tag.closed) {
      out.append(text, copied, open - copied).append(" ");
      copied = tag.end;
    }
    from = tag.end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace

std::optional<std::string> attr(std::string_view tag, std::string_view name) {
  auto re = attr_template(name);
  if (!re) return std::nullopt;
  return first_group_of(*re, tag);
}

std::optional<std::string> attr_of_id(std::string_view page, std::string_view id, std::string_view name) {
  return attr_of_tag_found_by(compile_pattern(joined(kTagToId, id, kIdAfter)), page, name);
}

std::optional<std::string> attr_of_class(std::string_view page, std::string_view class_word,
                                         std::string_view name) {
  return attr_of_tag_found_by(class_template(class_word), page, name);
}

std::vector<std::string> find_all_by_class(std::string_view page, std::string_view class_word) {
  return blocks(class_template(class_word), page);
}

std::vector<std::string> find_all_by_class_prefix(std::string_view page, std::string_view class_word) {
  return blocks(compile_pattern(joined(kTagToClass, class_word, kPrefixAfter)), page);
}

std::optional<std::string> first_capture(std::string_view pattern, std::string_view text) {
  auto re = regex::Regex::compile(pattern);
  return re ? first_capture_of(*re, text) : std::nullopt;
}

std::optional<std::string> first_capture(const regex::Pattern& pattern, std::string_view text) {
  const auto& re = pattern.compiled();
  return re ? first_capture_of(*re, text) : std::nullopt;
}

std::optional<std::string> first_group(std::string_view pattern, std::string_view text) {
  auto re = regex::Regex::compile(pattern);
  return re ? first_group_of(*re, text) : std::nullopt;
}

std::optional<std::string> first_group(const regex::Pattern& pattern, std::string_view text) {
  const auto& re = pattern.compiled();
  return re ? first_group_of(*re, text) : std::nullopt;
}

std::optional<std::pair<std::string, std::string>> first_two_captures(std::string_view pattern,
                                                                      std::string_view text) {
  auto re = regex::Regex::compile(pattern);
  return re ? first_two_of(*re, text) : std::nullopt;
}

std::optional<std::pair<std::string, std::string>> first_two_captures(const regex::Pattern& pattern,
                                                                      std::string_view text) {
  const auto& re = pattern.compiled();
  return re ? first_two_of(*re, text) : std::nullopt;
}

bool regex_is_match(std::string_view pattern, std::string_view text) {
  auto re = regex::Regex::compile(pattern);
  return re && re->is_match(text);
}

bool regex_is_match(const regex::Pattern& pattern, std::string_view text) { return pattern.is_match(text); }

std::optional<std::string> img_src_by_class(std::string_view page, std::string_view class_text) {
  if (auto re = compile_pattern(joined(kImgClassFirstBefore, class_text, kImgClassFirstAfter)))
    if (auto found = first_capture_of(*re, page)) return found;
  if (auto re = compile_pattern(joined(kImgSrcFirstBefore, class_text, kImgSrcFirstAfter)))
    return first_capture_of(*re, page);
  return std::nullopt;
}

std::string strip_tags(std::string_view fragment) {
  auto text = blank_tags(fragment);
  std::string spaced;
  spaced.reserve(text.size());
  static constexpr std::string_view nbsp = "&nbsp;";
  for (std::size_t pos = 0; pos < text.size();) {
    auto at = text.find(nbsp, pos);
    if (at == std::string::npos) {
      spaced.append(text, pos);
      break;
    }
    spaced.append(text, pos, at - pos).append(" ");
    pos = at + nbsp.size();
  }
  std::string out;
  out.reserve(spaced.size());
  for (auto piece : regex::split_white_space(spaced)) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

std::string absolute_url(std::string_view base, std::string_view href) {
  if (href.starts_with("http://") || href.starts_with("https://")) return std::string(href);
  if (href.empty()) return std::string(base);
  std::string out(base);
  if (!href.starts_with('/')) out += '/';
  out.append(href);
  return out;
}

std::string url_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                b == '.' || b == '_' || b == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

std::string escape_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

}  // namespace korvel_parser::extractors::ssr
