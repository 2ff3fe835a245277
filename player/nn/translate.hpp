// One hook pass turned into a self-contained WGSL module: the file's macros expanded, the body
// of hook() rewritten line by line, and generated helpers for every bound texture (MAIN_tex,
// MAIN_texOff, MAIN_pos, MAIN_size, MAIN_pt).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "player/nn/hook_parser.hpp"

namespace korvel_player::nn {

struct TranslatedPass {
  std::string wgsl;                   // entry points vs_main and fs_main
  std::vector<std::string> textures;  // the i-th is bound at binding i of group 0
};

// Fails with "`{desc}`: compute passes are not supported", "`{desc}`: no hook()",
// "hook() has no body" or "hook() is not closed".
korvel_core::Result<TranslatedPass> translate_hook_shader(const ShaderPass& pass);

// Every whole identifier equal to `from` replaced by `to`.
std::string replace_ident(std::string_view text, std::string_view from, std::string_view to);

// "{keyword} name = value;" as "    var name: {type} = value;\n", or none for another shape.
std::optional<std::string> rewrite_declaration(std::string_view line, std::string_view keyword, std::string_view type);

// The body with its "#define" lines taken out and their macros expanded (at most four rounds).
std::string expand_macros(std::string_view body);

}  // namespace korvel_player::nn
