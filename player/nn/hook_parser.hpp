// Hook-shader files (GLSL passes headed by "//!" directive lines) split into their passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel_player::nn {

struct ShaderPass {
  std::string desc;
  std::string hook = "MAIN";
  std::vector<std::string> bind;  // in BIND order, duplicates kept
  std::string body;               // code lines, each followed by "\n"
  std::optional<std::string> save;
  std::optional<std::string> width;
  std::optional<std::string> height;
  bool compute = false;
};

// Never fails: unknown directives (COMPONENTS, WHEN, ...) are ignored, other lines are code.
// A run of directive lines (blank lines between them allowed) heads one pass; lines before the
// first directive are dropped, blank lines right after a header too.
std::vector<ShaderPass> parse_hook_passes(std::string_view text);

// Identifier characters: letters and digits of any script, and "_". Bytes of multi-byte UTF-8
// sequences count as letters.
bool is_ident_char(unsigned char c);
std::string_view trim(std::string_view text);

}  // namespace korvel_player::nn
