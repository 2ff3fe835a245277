/*
 * Turns one hook pass into WGSL by rewriting text, without parsing the GLSL into a tree.
 * translate_hook_shader settles the texture list, expands the macros, cuts out the body of hook(),
 * renames its types and then writes the module around it. The generated fs_main fills private
 * variables that the generated helpers read, so it sets them before it calls hook(). Constructs
 * that no rewrite matches reach the output as they stand.
 */
#include "player/nn/translate.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace korvel_player::nn {

namespace {

// No `params` means a macro used without parentheses. An empty list, as in F(), is stored as one
// empty name, which equals no identifier and so substitutes nothing.
struct Macro {
  std::optional<std::vector<std::string>> params;
  std::string body;
};

bool ident_at(std::string_view text, std::size_t i) { return is_ident_char(static_cast<unsigned char>(text[i])); }

// The end of the identifier starting at `i`.
std::size_t ident_end(std::string_view text, std::size_t i) {
  while (i < text.size() && ident_at(text, i)) ++i;
  return i;
}

// `from` must not be empty, or the search would find the same place for ever. Inserted text is not
// searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

void define(std::map<std::string, Macro, std::less<>>& macros, std::string_view definition) {
  std::string_view r = trim(definition);
  std::size_t name_end = ident_end(r, 0);
  std::string name(r.substr(0, name_end));
  Macro macro;
  // Only a parenthesis directly after the name opens a parameter list: "A(x) x" takes one
  // parameter, "A (x)" takes none and has the body "(x)".
  if (name_end < r.size() && r[name_end] == '(') {
    std::size_t close = r.find(')', name_end + 1);
    std::string_view list = r.substr(name_end + 1, close == std::string_view::npos ? std::string_view::npos : close - name_end - 1);
    std::vector<std::string> params;
    std::size_t start = 0;
    while (true) {
      std::size_t comma = list.find(',', start);
      params.emplace_back(trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    macro.params = std::move(params);
    macro.body = close == std::string_view::npos ? std::string() : std::string(trim(r.substr(close + 1)));
  } else {
    macro.body = std::string(trim(r.substr(name_end)));
  }
  macros.insert_or_assign(std::move(name), std::move(macro));
}

// One round over the text; returns whether anything was replaced.
bool expand_round(std::string& text, const std::map<std::string, Macro, std::less<>>& macros) {
  std::string out;
  bool replaced = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // Digits count as identifier characters, so 1.0f is read as "1", "." and "0f", and a macro
    // named f does not touch it.
    if (!ident_at(text, i) || (i > 0 && ident_at(text, i - 1))) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = ident_end(text, i);
    std::string_view name(text.data() + i, end - i);
    auto it = macros.find(name);
    if (it == macros.end()) {
      out.append(name);
      i = end;
      continue;
    }
    const Macro& macro = it->second;
    if (!macro.params) {
      // The body is not looked at again in this round; macro names inside it wait for the next
      // one.
      out.append(macro.body);
      replaced = true;
      i = end;
      continue;
    }
    if (end >= text.size() || text[end] != '(') {
      out.append(name);
      i = end;
      continue;
    }
    // The argument list up to the matching ")": nested parentheses belong to the argument.
    std::vector<std::string> args(1);
    // Only commas at depth 0 separate arguments: F(a, g(b, c)) gives "a" and " g(b, c)", trimmed
    // when they are substituted.
    int depth = 0;
    std::size_t j = end + 1;
    for (; j < text.size(); ++j) {
      char c = text[j];
      if (c == '(') ++depth;
      else if (c == ')') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        args.emplace_back();
        continue;
      }
      args.back().push_back(c);
    }
    std::string body = macro.body;
    // Parameters without an argument keep their name in the body, and surplus arguments are
    // dropped.
    for (std::size_t k = 0; k < macro.params->size() && k < args.size(); ++k)
      body = replace_ident(body, (*macro.params)[k], trim(args[k]));
    out.append(body);
    replaced = true;
    i = j < text.size() ? j + 1 : text.size();
  }
  // Assigned only after the walk, because `name` views the old text.
  text = std::move(out);
  return replaced;
}

}  // namespace

std::string replace_ident(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!ident_at(text, i)) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = ident_end(text, i);
    std::string_view ident = text.substr(i, end - i);
    out.append(ident == from ? to : ident);
    i = end;
  }
  return out;
}

std::optional<std::string> rewrite_declaration(std::string_view line, std::string_view keyword, std::string_view type) {
  // The space after the keyword tells a declaration from a constructor call such as
  // vec4<f32>(1.0), which is left alone.
  if (!line.starts_with(keyword) || line.size() <= keyword.size() || line[keyword.size()] != ' ') return std::nullopt;
  std::string_view rest = line.substr(keyword.size() + 1);
  // The first "=" splits the line and the semicolon stays with the value: with type f32, "float a
  // = b;" becomes "var a: f32 = b;".
  std::size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return fmt::format("    var {}: {} = {}\n", trim(rest.substr(0, eq)), type, trim(rest.substr(eq + 1)));
}

// All definitions are gathered before anything is expanded, so one also applies to lines above it,
// and the last definition of a name wins everywhere.
std::string expand_macros(std::string_view body) {
  std::map<std::string, Macro, std::less<>> macros;
  std::string text;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? body.size() : end + 1;
    std::string_view lead = line;
    while (!lead.empty() && (lead.front() == ' ' || lead.front() == '\t')) lead.remove_prefix(1);
    if (lead.starts_with("#define ")) {
      define(macros, lead.substr(8));
      continue;
    }
    text.append(line);
    text.push_back('\n');
  }
  // With A defined as B and B as 1.0, the first round turns A into B, the second gives 1.0 and the
  // third changes nothing and ends the loop. The limit stops a macro that names itself.
  for (int round = 0; round < 4; ++round)
    if (!expand_round(text, macros)) break;
  return text;
}

korvel_core::Result<TranslatedPass> translate_hook_shader(const ShaderPass& pass) {
  if (pass.compute) return korvel_core::failf("`{}`: compute passes are not supported", pass.desc);
  TranslatedPass result;
  for (const auto& bound : pass.bind) {
    // HOOKED is resolved before the duplicate check, so binding both HOOKED and MAIN with the hook
    // MAIN takes one slot.
    const std::string& name = bound == "HOOKED" ? pass.hook : bound;
    if (std::find(result.textures.begin(), result.textures.end(), name) == result.textures.end())
      result.textures.push_back(name);
  }
  std::vector<std::pair<std::string, std::string>> aliases;
  for (const auto& name : result.textures) aliases.emplace_back(name, name);
  // The HOOKED helpers sample the hooked texture's variable, which is declared only if that
  // texture is bound.
  if (std::find(result.textures.begin(), result.textures.end(), pass.hook) != result.textures.end())
    aliases.emplace_back("HOOKED", pass.hook);

  std::string expanded = expand_macros(pass.body);
  std::size_t hook_at = expanded.find("hook()");
  if (hook_at == std::string::npos) return korvel_core::failf("`{}`: no hook()", pass.desc);
  std::size_t open = expanded.find('{', hook_at);
  if (open == std::string::npos) return korvel_core::fail("hook() has no body");
  // The last brace of the text closes the body, so inner blocks stay whole; hook() has to be the
  // last braced block of the pass.
  std::size_t close = expanded.rfind('}');
  if (close == std::string::npos || close < open) return korvel_core::fail("hook() is not closed");
  std::string body = expanded.substr(open + 1, close - open - 1);

  body = replace_ident(body, "mat4", "mat4x4<f32>");
  // vec2 must go before ivec2: in the other order the vec2 inside the new vec2<i32> would be
  // renamed again. ivec2 itself is untouched here, as only whole identifiers match.
  body = replace_ident(body, "vec2", "vec2<f32>");
  body = replace_ident(body, "ivec2", "vec2<i32>");
  body = replace_ident(body, "vec4", "vec4<f32>");
  // WGSL's max, unlike GLSL's, does not mix a vector with a scalar, so "(max(f(x), 0.0))" becomes
  // "(max(f(x), vec4<f32>(0.0)))". Only this exact spelling is matched.
  body = replace_all(body, "), 0.0))", "), vec4<f32>(0.0)))");

  std::string& w = result.wgsl;
  w += "struct U { out_size: vec2<f32>, pad: vec2<f32> }\n";
  for (std::size_t i = 0; i < result.textures.size(); ++i)
    w += fmt::format("@group(0) @binding({}) var t_{}: texture_2d<f32>;\n", i, result.textures[i]);
  // The sampler and the uniform follow the textures: with two textures they sit at bindings 2 and
  // 3.
  w += fmt::format("@group(0) @binding({}) var smp: sampler;\n", result.textures.size());
  w += fmt::format("@group(0) @binding({}) var<uniform> u: U;\n", result.textures.size() + 1);
  w += "var<private> _pos: vec2<f32>;\n";
  for (const auto& [a, t] : aliases) {
    w += fmt::format("var<private> {}_pos: vec2<f32>;\n", a);
    w += fmt::format("var<private> {}_size: vec2<f32>;\n", a);
    w += fmt::format("var<private> {}_pt: vec2<f32>;\n", a);
    // An explicit level needs no derivatives, so the helper may be called inside branches.
    w += fmt::format("fn {}_tex(p: vec2<f32>) -> vec4<f32> {{ return textureSampleLevel(t_{}, smp, p, 0.0); }}\n", a, t);
    // The offset counts texels, since _pt is the size of one texel in texture coordinates.
    w += fmt::format("fn {0}_texOff(o: vec2<f32>) -> vec4<f32> {{ return {0}_tex({0}_pos + {0}_pt * o); }}\n", a);
  }
  w += "fn hook() -> vec4<f32> {\n";
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    std::string_view line(body.data() + start, (end == std::string::npos ? body.size() : end) - start);
    start = end == std::string::npos ? body.size() : end + 1;
    line = trim(line);
    if (line.empty()) continue;
    std::optional<std::string> declaration;
    // The vector keywords are already in their WGSL form because the renaming above has run; float
    // is turned into f32 only here, in declarations.
    static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"vec4<f32>", "vec4<f32>"}, {"vec2<f32>", "vec2<f32>"}, {"vec2<i32>", "vec2<i32>"}, {"float", "f32"}};
    for (const auto& [keyword, type] : kinds)
      if ((declaration = rewrite_declaration(line, keyword, type))) break;
    if (declaration) w += *declaration;
    else w += fmt::format("    {}\n", line);
  }
  w += "}\n";
  w += "struct VOut { @builtin(position) pos: vec4<f32> }\n";
  w += "@vertex fn vs_main(@builtin(vertex_index) i: u32) -> VOut {\n";
  // One triangle reaching to 3 covers the whole -1..1 square, so a draw of three vertices without
  // a vertex buffer fills the target.
  w += "var p = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));\n";
  w += "var o: VOut; o.pos = vec4<f32>(p[i], 0.0, 1.0); return o;\n";
  w += "}\n";
  w += "@fragment fn fs_main(@builtin(position) frag: vec4<f32>) -> @location(0) vec4<f32> {\n";
  // Fragment positions lie at pixel centres: a target 4 pixels wide gives x = 0.125, 0.375, 0.625
  // and 0.875.
  w += "    _pos = frag.xy / u.out_size;\n";
  for (const auto& [a, t] : aliases) {
    w += fmt::format("    {}_pos = _pos;\n", a);
    // Each size comes from the texture itself, so the bound textures may differ in size while
    // sharing one position.
    w += fmt::format("    {}_size = vec2<f32>(textureDimensions(t_{}));\n", a, t);
    w += fmt::format("    {0}_pt = vec2<f32>(1.0) / {0}_size;\n", a);
  }
  w += "    return hook();\n";
  w += "}\n";
  return result;
}

}  // namespace korvel_player::nn
