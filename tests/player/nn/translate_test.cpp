/*
 * Checks the translation of GLSL hook passes into WGSL modules, from its single steps up to the
 * generated text. Identifier replacement, declaration rewriting and macro expansion are first
 * tested alone on short strings. Small passes then go through the whole translation, and the
 * result is compared with literal WGSL, so even a change of spacing in the generator means
 * changing the strings here. Failures are told apart by their messages.
 */
#include "player/nn/translate.hpp"

#include <gtest/gtest.h>

#include "tests/support/shader_pack.hpp"

namespace korvel_player::nn {
namespace {

// Fills in what the translation tests vary and leaves the other fields, such as the compute flag,
// at their defaults. The fixed description is what the error messages quote.
ShaderPass pass_of(std::vector<std::string> bind, std::string body, std::string hook = "MAIN") {
  ShaderPass pass;
  pass.desc = "test pass";
  pass.hook = std::move(hook);
  pass.bind = std::move(bind);
  pass.body = std::move(body);
  return pass;
}

TEST(ReplaceIdent, WholeIdentifiersOnly) {
  // Each row holds the text, the identifier, its replacement and the expected result. A
  // replacement is not searched again: "vec2<f32>" contains "vec2" itself. In the third row x_off1
  // survives although it begins with x_off, which matters when macro parameters are filled in.
  const std::tuple<std::string_view, std::string_view, std::string_view, std::string_view> cases[] = {
      {"vec2 a = vec2(1.0);", "vec2", "vec2<f32>", "vec2<f32> a = vec2<f32>(1.0);"},
      {"ivec2 v; vec2x; xvec2", "vec2", "V", "ivec2 v; vec2x; xvec2"},
      {"x_off+x_off1", "x_off", "-1.0", "-1.0+x_off1"},
      {"счёт vec2 счётvec2", "vec2", "V", "счёт V счётvec2"},  // letters of any script join identifiers
  };
  // The Cyrillic row needs more than a test for ASCII letters: the byte before the second vec2
  // belongs to a multi-byte letter, and the name must stay whole.
  for (auto [text, from, to, want] : cases) EXPECT_EQ(replace_ident(text, from, to), want) << text;
}

TEST(RewriteDeclaration, Shapes) {
  // A match gives the finished WGSL line, indented by four spaces and ended by a line break;
  // nullopt means the line is not a declaration of that type.
  EXPECT_EQ(rewrite_declaration("float c1 = c0;", "float", "f32"), "    var c1: f32 = c0;\n");
  // The keyword is already a WGSL type here, so a line whose ivec2 was replaced beforehand is
  // still recognised as a declaration.
  EXPECT_EQ(rewrite_declaration("vec2<i32> i0 = vec2<i32>(f0 * vec2<f32>(2.0));", "vec2<i32>", "vec2<i32>"),
            "    var i0: vec2<i32> = vec2<i32>(f0 * vec2<f32>(2.0));\n");
  EXPECT_EQ(rewrite_declaration("float c1;", "float", "f32"), std::nullopt);        // no "="
  EXPECT_EQ(rewrite_declaration("floatx = 1.0;", "float", "f32"), std::nullopt);    // no space after the keyword
  // The type has to start the line; a conversion on the right-hand side is no declaration.
  EXPECT_EQ(rewrite_declaration("c = float(1);", "float", "f32"), std::nullopt);
}

TEST(ExpandMacros, ObjectAndFunctionMacros) {
  // The #define lines, indented or not, vanish from the output. The call puts -1.0 in place of
  // both x_off and y_off, and K becomes 2.0.
  EXPECT_EQ(expand_macros("#define K 2.0\n  #define go_0(x_off, y_off) (max((T_texOff(vec2(x_off, y_off))), 0.0))\n"
                          "r = go_0(-1.0, -1.0) * K;\n"),
            "r = (max((T_texOff(vec2(-1.0, -1.0))), 0.0)) * 2.0;\n");
  // Nested calls in arguments, a macro name without "(" kept, an unclosed list running to the end.
  EXPECT_EQ(expand_macros("#define f(a, b) (a+b)\nf(g(1, 2), 3) f x f (1)\n"), "(g(1, 2)+3) f x f (1)\n");
  // The list is never closed, so it swallows the rest including the line break. The macro has one
  // parameter: it takes 1, and the second argument "(2" is dropped.
  EXPECT_EQ(expand_macros("#define f(a) [a]\nf(1, (2\n"), "[1]");
  // Later definitions win; expansion stops after four rounds.
  EXPECT_EQ(expand_macros("#define A 1\n#define A 2\nA\n"), "2\n");
  // Each round follows one link: A becomes B, then C, D and E, and the step to F is not reached.
  // The limit also ends the expansion of macros that refer to themselves.
  EXPECT_EQ(expand_macros("#define A B\n#define B C\n#define C D\n#define D E\n#define E F\nA\n"), "E\n");
  // An empty parameter list gives one empty parameter.
  EXPECT_EQ(expand_macros("#define Z() 0.5\nZ()\n"), "0.5\n");
}

TEST(TranslateHookShader, ModuleTextForMainAndHooked) {
  // MAIN is bound twice but must be declared once. HOOKED is another name for MAIN: it gets its
  // own variables and functions, yet samples t_MAIN and takes no binding.
  auto translated = translate_hook_shader(pass_of({"MAIN", "HOOKED", "MAIN"},
                                                  "vec4 hook() {\n    return MAIN_texOff(vec2(0.0)) + HOOKED_tex(HOOKED_pos);\n}\n"));
  ASSERT_TRUE(translated) << translated.error().full();
  // The order of this list is the order of the bindings: texture i sits at binding i, the sampler
  // at the number of textures and the uniform right after it, here 1 and 2.
  EXPECT_EQ(translated->textures, (std::vector<std::string>{"MAIN"}));
  // The body reads _pos, MAIN_pos and the like as module variables, so fs_main has to set them
  // before it calls hook(). The three vertices form one triangle that covers the whole target,
  // with no vertex buffer needed.
  EXPECT_EQ(translated->wgsl,
            "struct U { out_size: vec2<f32>, pad: vec2<f32> }\n"
            "@group(0) @binding(0) var t_MAIN: texture_2d<f32>;\n"
            "@group(0) @binding(1) var smp: sampler;\n"
            "@group(0) @binding(2) var<uniform> u: U;\n"
            "var<private> _pos: vec2<f32>;\n"
            "var<private> MAIN_pos: vec2<f32>;\n"
            "var<private> MAIN_size: vec2<f32>;\n"
            "var<private> MAIN_pt: vec2<f32>;\n"
            "fn MAIN_tex(p: vec2<f32>) -> vec4<f32> { return textureSampleLevel(t_MAIN, smp, p, 0.0); }\n"
            "fn MAIN_texOff(o: vec2<f32>) -> vec4<f32> { return MAIN_tex(MAIN_pos + MAIN_pt * o); }\n"
            "var<private> HOOKED_pos: vec2<f32>;\n"
            "var<private> HOOKED_size: vec2<f32>;\n"
            "var<private> HOOKED_pt: vec2<f32>;\n"
            "fn HOOKED_tex(p: vec2<f32>) -> vec4<f32> { return textureSampleLevel(t_MAIN, smp, p, 0.0); }\n"
            "fn HOOKED_texOff(o: vec2<f32>) -> vec4<f32> { return HOOKED_tex(HOOKED_pos + HOOKED_pt * o); }\n"
            "fn hook() -> vec4<f32> {\n"
            "    return MAIN_texOff(vec2<f32>(0.0)) + HOOKED_tex(HOOKED_pos);\n"
            "}\n"
            "struct VOut { @builtin(position) pos: vec4<f32> }\n"
            "@vertex fn vs_main(@builtin(vertex_index) i: u32) -> VOut {\n"
            "var p = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));\n"
            "var o: VOut; o.pos = vec4<f32>(p[i], 0.0, 1.0); return o;\n"
            "}\n"
            "@fragment fn fs_main(@builtin(position) frag: vec4<f32>) -> @location(0) vec4<f32> {\n"
            "    _pos = frag.xy / u.out_size;\n"
            "    MAIN_pos = _pos;\n"
            "    MAIN_size = vec2<f32>(textureDimensions(t_MAIN));\n"
            "    MAIN_pt = vec2<f32>(1.0) / MAIN_size;\n"
            "    HOOKED_pos = _pos;\n"
            "    HOOKED_size = vec2<f32>(textureDimensions(t_MAIN));\n"
            "    HOOKED_pt = vec2<f32>(1.0) / HOOKED_size;\n"
            "    return hook();\n"
            "}\n");
}

TEST(TranslateHookShader, BindsOfSavedTexturesAndNone) {
  auto two = translate_hook_shader(pass_of({"conv2d_tf", "MAIN", "conv2d_tf"}, "vec4 hook() { return conv2d_tf_tex(_pos); }\n"));
  ASSERT_TRUE(two);
  // Duplicates go and the order of first appearance stays.
  EXPECT_EQ(two->textures, (std::vector<std::string>{"conv2d_tf", "MAIN"}));
  EXPECT_NE(two->wgsl.find("@group(0) @binding(1) var t_MAIN: texture_2d<f32>;\n@group(0) @binding(2) var smp: sampler;\n"
                           "@group(0) @binding(3) var<uniform> u: U;\n"),
            std::string::npos);
  // HOOKED is not in the bind list, but its functions are still written because MAIN is.
  EXPECT_NE(two->wgsl.find("fn HOOKED_tex(p: vec2<f32>) -> vec4<f32> { return textureSampleLevel(t_MAIN,"), std::string::npos);

  // With no textures the sampler and the uniform are still declared, moving down to bindings 0 and
  // 1, and neither MAIN nor HOOKED functions appear.
  auto none = translate_hook_shader(pass_of({}, "vec4 hook() { return vec4(1.0); }\n"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->textures.empty());
  EXPECT_NE(none->wgsl.find("@group(0) @binding(0) var smp: sampler;\n@group(0) @binding(1) var<uniform> u: U;\n"
                            "var<private> _pos: vec2<f32>;\nfn hook()"),
            std::string::npos);
  EXPECT_EQ(none->wgsl.find("_tex("), std::string::npos);
}

TEST(TranslateHookShader, BodyRewrites) {
  struct Case {
    const char* name;
    std::string bound, body, want;  // want: the translated hook() function
  };
  // In the first case the macro is expanded and the types replaced, and the scalar 0.0 in max()
  // becomes vec4<f32>(0.0), because WGSL wants both arguments of one type. Blank lines inside the
  // body disappear. In both cases the lines come out with a flat indent of four spaces, whatever
  // their nesting.
  const Case cases[] = {
      {"declarations, types and macros", "conv2d_last_tf",
       "#define go_0(x_off, y_off) (max((conv2d_last_tf_texOff(vec2(x_off, y_off))), 0.0))\n"
       "vec4 helper() { return vec4(0.0); }\n"
       "vec4 hook() {\n"
       "    vec4 result = mat4(1.0) * go_0(-1.0, -1.0);\n"
       "\n"
       "    vec2 f0 = fract(conv2d_last_tf_pos * conv2d_last_tf_size);\n"
       "    ivec2 i0 = ivec2(f0 * vec2(2.0));\n"
       "    float c0 = result[i0.y * 2 + i0.x];\n"
       "    float c1 = c0;\n"
       "    c1 += float(1);\n"
       "    return vec4(c0, c1, c1, 1.0);\n"
       "}\n",
       "fn hook() -> vec4<f32> {\n"
       "    var result: vec4<f32> = mat4x4<f32>(1.0) * (max((conv2d_last_tf_texOff(vec2<f32>(-1.0, -1.0))), vec4<f32>(0.0)));\n"
       "    var f0: vec2<f32> = fract(conv2d_last_tf_pos * conv2d_last_tf_size);\n"
       "    var i0: vec2<i32> = vec2<i32>(f0 * vec2<f32>(2.0));\n"
       "    var c0: f32 = result[i0.y * 2 + i0.x];\n"
       "    var c1: f32 = c0;\n"
       "    c1 += float(1);\n"
       "    return vec4<f32>(c0, c1, c1, 1.0);\n"
       "}\n"},
      // The body runs to hook()'s own closing brace, past those of the blocks inside it.
      {"nested blocks", "MAIN",
       "vec4 hook() {\n"
       "    vec4 c = MAIN_tex(MAIN_pos);\n"
       "    if (c.r > 0.5) {\n"
       "        if (c.g > 0.5) {\n"
       "            c.b = 1.0;\n"
       "        }\n"
       "    } else {\n"
       "        c.b = 0.0;\n"
       "    }\n"
       "    return c;\n"
       "}\n",
       "fn hook() -> vec4<f32> {\n"
       "    var c: vec4<f32> = MAIN_tex(MAIN_pos);\n"
       "    if (c.r > 0.5) {\n"
       "    if (c.g > 0.5) {\n"
       "    c.b = 1.0;\n"
       "    }\n"
       "    } else {\n"
       "    c.b = 0.0;\n"
       "    }\n"
       "    return c;\n"
       "}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto translated = translate_hook_shader(pass_of({c.bound}, c.body));
    ASSERT_TRUE(translated) << translated.error().full();
    auto body_at = translated->wgsl.find("fn hook() -> vec4<f32> {\n");
    ASSERT_NE(body_at, std::string::npos);
    // Cuts out the text from hook() up to the vertex output struct, which relies on the generator
    // writing that struct directly after the function.
    EXPECT_EQ(translated->wgsl.substr(body_at, translated->wgsl.find("struct VOut") - body_at), c.want);
  }
}

TEST(TranslateHookShader, Errors) {
  // The body has a proper hook(), so the refusal comes from the flag alone.
  auto compute = pass_of({"MAIN"}, "vec4 hook() {}\n");
  compute.compute = true;
  // The last row opens with a stray "}" and leaves hook() open: braces must be counted from the
  // function's own, or the two would cancel out.
  const std::pair<ShaderPass, std::string_view> cases[] = {
      {compute, "`test pass`: compute passes are not supported"},
      {pass_of({"MAIN"}, "vec4 main() { return vec4(0.0); }\n"), "`test pass`: no hook()"},
      {pass_of({"MAIN"}, "vec4 hook();\n"), "hook() has no body"},
      {pass_of({"MAIN"}, "} vec4 hook() {\n return vec4(0.0);\n"), "hook() is not closed"},
  };
  for (const auto& [pass, message] : cases) {
    auto translated = translate_hook_shader(pass);
    ASSERT_FALSE(translated) << message;
    EXPECT_EQ(translated.error().message(), message);
  }
}

}  // namespace
}  // namespace korvel_player::nn
