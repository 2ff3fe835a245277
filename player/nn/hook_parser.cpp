/*
 * Cuts a shader text into passes in one walk over its lines. A directive opens a pass when it is
 * the first one or follows code, and otherwise adds to the header being read; other lines go to
 * the body of the newest pass. last_was_code carries that state from line to line.
 */
#include "player/nn/hook_parser.hpp"

namespace korvel_player::nn {

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_ident_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

std::string_view trim(std::string_view text) {
  text = trim_end(text);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return text;
}

std::vector<ShaderPass> parse_hook_passes(std::string_view text) {
  std::vector<ShaderPass> passes;
  bool last_was_code = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;
    std::string_view t = trim_end(line);
    if (t.starts_with("//!")) {
      // The lines DESC, BIND, code, DESC give two passes: BIND joins the first header, the second
      // DESC follows code.
      if (passes.empty() || last_was_code) passes.emplace_back();
      auto& pass = passes.back();
      std::string_view rest = t.substr(3);
      std::size_t key_end = 0;
      while (key_end < rest.size() && !is_space(static_cast<unsigned char>(rest[key_end]))) ++key_end;
      // The key ends at the first whitespace, so "BIND HOOKED" splits into BIND and HOOKED. A
      // space right after the marker gives an empty key, which matches no directive.
      std::string_view key = rest.substr(0, key_end);
      std::string value(trim(rest.substr(key_end)));
      if (key == "DESC") pass.desc = value;
      else if (key == "HOOK") pass.hook = value;
      else if (key == "BIND") pass.bind.push_back(value);
      else if (key == "SAVE") pass.save = value;
      else if (key == "WIDTH") pass.width = value;
      else if (key == "HEIGHT") pass.height = value;
      else if (key == "COMPUTE") pass.compute = true;
      last_was_code = false;
      continue;
    }
    if (passes.empty()) continue;
    // The flag stays false over these blank lines, so a directive after them still joins the same
    // header.
    if (t.empty() && !last_was_code) continue;
    passes.back().body.append(line);
    passes.back().body.push_back('\n');
    last_was_code = true;
  }
  return passes;
}

}  // namespace korvel_player::nn
