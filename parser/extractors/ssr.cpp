#include "parser/extractors/ssr.hpp"

namespace korvel_parser::extractors::ssr {
namespace {

std::optional<regex::Regex> compile_template(std::string_view before, std::string_view word,
                                             std::string_view after) {
  std::string pattern;
  pattern.reserve(before.size() + word.size() * 2 + after.size());
  pattern.append(before).append(regex::escape(word)).append(after);
  auto compiled = regex::Regex::compile(pattern);
  if (!compiled) return std::nullopt;
  return *std::move(compiled);
}

constexpr std::string_view kIdBefore = R"(<[a-z][^>]*\bid\s*=\s*["'])";
constexpr std::string_view kIdAfter = R"(["'][^>]*>)";
constexpr std::string_view kClassBefore = R"(<[a-z][^>]*\bclass\s*=\s*["'][^"']*\b)";
constexpr std::string_view kClassAfter = R"(\b[^"']*["'][^>]*>)";
constexpr std::string_view kPrefixBefore = R"(<[a-z][^>]*\bclass\s*=\s*["'])";
constexpr std::string_view kPrefixAfter = R"((?:["']|\s[^"']*["'])[^>]*>)";
constexpr std::string_view kImgClassFirstBefore = R"(<img\b[^>]*class="[^"]*)";
constexpr std::string_view kImgClassFirstAfter = R"([^"]*"[^>]*src\s*=\s*["']([^"']+)["'])";
constexpr std::string_view kImgSrcFirstBefore = R"(<img\b[^>]*src\s*=\s*["']([^"']+)["'][^>]*class="[^"]*)";
constexpr std::string_view kImgSrcFirstAfter = R"([^"]*")";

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

const regex::Pattern kTag{"<[^>]*>"};

}  // namespace

std::optional<std::string> attr(std::string_view tag, std::string_view name) {
  auto re = compile_template(R"(\b)", name, R"(\s*=\s*["']([^"']*)["'])");
  if (!re) return std::nullopt;
  return first_group_of(*re, tag);
}

std::optional<std::string> attr_of_id(std::string_view page, std::string_view id, std::string_view name) {
  return attr_of_tag_found_by(compile_template(kIdBefore, id, kIdAfter), page, name);
}

std::optional<std::string> attr_of_class(std::string_view page, std::string_view class_word,
                                         std::string_view name) {
  return attr_of_tag_found_by(compile_template(kClassBefore, class_word, kClassAfter), page, name);
}

std::vector<std::string> find_all_by_class(std::string_view page, std::string_view class_word) {
  return blocks(compile_template(kClassBefore, class_word, kClassAfter), page);
}

std::vector<std::string> find_all_by_class_prefix(std::string_view page, std::string_view class_word) {
  return blocks(compile_template(kPrefixBefore, class_word, kPrefixAfter), page);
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
  if (auto re = compile_template(kImgClassFirstBefore, class_text, kImgClassFirstAfter))
    if (auto found = first_capture_of(*re, page)) return found;
  if (auto re = compile_template(kImgSrcFirstBefore, class_text, kImgSrcFirstAfter))
    return first_capture_of(*re, page);
  return std::nullopt;
}

std::string strip_tags(std::string_view fragment) {
  auto text = kTag.replace_all(fragment, " ");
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
