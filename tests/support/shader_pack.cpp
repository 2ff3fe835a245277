/*
 * Generates hook-shader files from a table of names and pass counts. For each pass,
 * synthetic_shader picks the textures to bind, writes the directives, then a GLSL body, and joins
 * the lines at the end. Each convolution saves a texture that later passes bind by the name
 * texture_name gives it, so both sides must use the same last index. The final pass writes back to
 * MAIN. Nothing is random: the same name gives the same text on every run.
 */
#include "tests/support/shader_pack.hpp"

#include <fstream>
#include <map>
#include <vector>

#include <fmt/format.h>

namespace korvel_test::shader_pack {

namespace {

// The keys are views of string literals, which live as long as the program, so the table can hold
// them without copies.
const std::map<std::string_view, int>& counts() {
  static const std::map<std::string_view, int> table = {
      {"Anime4K_Restore_CNN_S", 4},           {"Anime4K_Restore_CNN_M", 8},
      {"Anime4K_Restore_CNN_L", 9},           {"Anime4K_Restore_CNN_VL", 17},
      {"Anime4K_Restore_CNN_UL", 25},         {"Anime4K_Restore_CNN_Soft_S", 4},
      {"Anime4K_Restore_CNN_Soft_M", 8},      {"Anime4K_Restore_CNN_Soft_L", 9},
      {"Anime4K_Restore_CNN_Soft_VL", 17},    {"Anime4K_Restore_CNN_Soft_UL", 25},
      {"Anime4K_Upscale_CNN_x2_S", 5},        {"Anime4K_Upscale_CNN_x2_M", 9},
      {"Anime4K_Upscale_CNN_x2_L", 10},       {"Anime4K_Upscale_CNN_x2_VL", 18},
      {"Anime4K_Upscale_CNN_x2_UL", 25},      {"Anime4K_Upscale_Denoise_CNN_x2_S", 5},
      {"Anime4K_Upscale_Denoise_CNN_x2_M", 9}, {"Anime4K_Upscale_Denoise_CNN_x2_L", 10},
      {"Anime4K_Upscale_Denoise_CNN_x2_VL", 18}, {"Anime4K_Upscale_Denoise_CNN_x2_UL", 25},
  };
  return table;
}

// Small made-up weights, different for every place they are used.
std::string weights(int seed, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // The remainder is 0 to 40 for a seed that is not negative, so values run from -0.100 to
    // 0.100. Seed 24 starts with 888 % 41 - 20 = 7, written 0.035, followed by 0.090.
    int v = (seed * 37 + i * 11) % 41 - 20;
    out += fmt::format("{}{:.3f}", i ? ", " : "", v / 200.0);
  }
  return out;
}

// With a last index of 3 the names are conv2d_tf, conv2d_1_tf, conv2d_2_tf and conv2d_last_tf.
std::string texture_name(int index, int last_index) {
  if (index == 0) return "conv2d_tf";
  if (index == last_index) return "conv2d_last_tf";
  return fmt::format("conv2d_{}_tf", index);
}

const std::string& main_macro() {
  static const std::string text = "#define go_0(x_off, y_off) (MAIN_texOff(vec2(x_off, y_off)))";
  return text;
}

}  // namespace

int pass_count(std::string_view name) {
  auto it = counts().find(name);
  // An unknown name gives 0, which makes synthetic_shader write the header lines and no pass.
  return it == counts().end() ? 0 : it->second;
}

std::string synthetic_shader(std::string_view name) {
  int passes = pass_count(name);
  bool upscale = name.find("Upscale") != std::string_view::npos;
  bool wide = name.ends_with("_UL") && !upscale;  // the passes that bind sixteen textures
  // Drops the eight characters of "Anime4K_"; substr throws for a name shorter than that.
  std::string tag(name.substr(8));               // "Upscale_CNN_x2_S"
  std::vector<std::string> lines = {
      "// MIT License",
      "// Synthetic test network: the shapes of the pack's files with made-up weights.",
      "",
  };
  int conv_passes = passes - 1;  // the last pass combines into MAIN
  // Five passes give four convolutions, numbered 0 to 3, and pass 4 as the combining one.
  int last_conv = conv_passes - 1;
  int seed = static_cast<int>(name.size());
  for (int p = 0; p < passes; ++p) {
    bool last = p == passes - 1;
    std::vector<std::string> binds;
    if (p == 0) {
      binds = {"MAIN"};
    } else if (last) {
      binds = {"MAIN", texture_name(last_conv, last_conv)};
    } else if (wide && p == conv_passes - 1) {
      // With 25 passes this is pass 23: textures 8 to 22 make fifteen, and MAIN in front brings
      // the total to sixteen.
      for (int k = std::max(0, p - 15); k < p; ++k) binds.push_back(texture_name(k, last_conv));
      binds.insert(binds.begin(), "MAIN");
      while (binds.size() > 16) binds.erase(binds.begin() + 1);
    } else if (p >= 2) {
      // Later convolutions read the two textures before them: pass 3 binds conv2d_2_tf and
      // conv2d_1_tf. Pass 1 has only conv2d_tf to read.
      binds = {texture_name(p - 1, last_conv), texture_name(p - 2, last_conv)};
    } else {
      binds = {texture_name(p - 1, last_conv)};
    }
    lines.push_back(fmt::format("//!DESC Anime4K-{}-{}", tag, last ? (upscale ? "Depth-to-Space" : "Conv-Out") : fmt::format("Conv-{}", p)));
    lines.push_back("//!HOOK MAIN");
    for (const auto& b : binds) lines.push_back("//!BIND " + b);
    if (last) {
      lines.push_back("//!SAVE MAIN");
      if (upscale) {
        // Size expressions put the operator after its operands, so this is the width times 2: 1920
        // becomes 3840.
        lines.push_back("//!WIDTH conv2d_last_tf.w 2 *");
        lines.push_back("//!HEIGHT conv2d_last_tf.h 2 *");
      } else {
        lines.push_back("//!WIDTH MAIN.w");
        lines.push_back("//!HEIGHT MAIN.h");
      }
    } else {
      lines.push_back("//!SAVE " + texture_name(p, last_conv));
      // Each convolution takes its size from the texture before it, so the size of MAIN carries
      // through to conv2d_last_tf.
      lines.push_back(p == 0 ? "//!WIDTH MAIN.w" : "//!WIDTH " + texture_name(p - 1, last_conv) + ".w");
      lines.push_back(p == 0 ? "//!HEIGHT MAIN.h" : "//!HEIGHT " + texture_name(p - 1, last_conv) + ".h");
      lines.push_back("//!COMPONENTS 4");
    }
    // Both ratios must exceed 1.2, the product acting as a logical and. Going from 1920x1080 to
    // 3840x2160 gives 2 and 2, so the pass runs; at equal size it is skipped.
    if (upscale) lines.push_back("//!WHEN OUTPUT.w MAIN.w / 1.200 > OUTPUT.h MAIN.h / 1.200 > *");
    if (last && upscale) {
      std::string src = texture_name(last_conv, last_conv);
      lines.push_back("vec4 hook() {");
      lines.push_back(fmt::format("    vec2 f0 = fract({0}_pos * {0}_size);", src));
      lines.push_back("    ivec2 i0 = ivec2(f0 * vec2(2.0));");
      // Each source texel covers two by two output pixels, and its four components supply one
      // pixel each. At f0 = (0.75, 0.25), i0 is (1, 0) and component 0 * 2 + 1 = 1 is read. The
      // offset moves the sample to the texel's centre.
      lines.push_back(fmt::format("    float c0 = {0}_tex((vec2(0.5) - f0) * {0}_pt + {0}_pos)[i0.y * 2 + i0.x];", src));
      lines.push_back("    float c1 = c0;");
      lines.push_back("    float c2 = c1;");
      lines.push_back("    float c3 = c2;");
      lines.push_back("    return vec4(c0, c1, c2, c3) + MAIN_tex(MAIN_pos);");
      lines.push_back("}");
      lines.push_back("");
      // This pass has its whole body already, so the convolution code below must not run for it.
      continue;
    }
    // A convolution: one activation macro per bound feature texture, MAIN sampled raw.
    std::vector<std::string> terms;
    int macro = 0;
    for (const auto& b : binds) {
      if (b == "MAIN") {
        if (p == 0) lines.push_back(main_macro());
        // MAIN takes no macro number, which keeps the go_ numbers of the feature textures unbroken
        // from 0.
        continue;
      }
      lines.push_back(fmt::format("#define go_{}(x_off, y_off) (max(({}_texOff(vec2(x_off, y_off))), 0.0))", macro, b));
      ++macro;
    }
    // In pass 0 the loop above leaves macro at 0, although main_macro() has defined go_0, so the
    // count is set to 1 here.
    int macros = p == 0 ? 1 : macro;
    lines.push_back("vec4 hook() {");
    bool first = true;
    for (int m = 0; m < macros; ++m) {
      // Three samples along the diagonal per macro: two bound textures give six mat4 lines. Each
      // line, and the vec4 after them, moves the seed on by one.
      for (auto [x, y] : {std::pair{-1.0, -1.0}, std::pair{0.0, 0.0}, std::pair{1.0, 1.0}}) {
        lines.push_back(fmt::format("    {} mat4({}) * go_{}({:.1f}, {:.1f});", first ? "vec4 result =" : "result +=",
                                    weights(seed++, 16), m, x, y));
        first = false;
      }
    }
    lines.push_back(fmt::format("    result += vec4({});", weights(seed++, 4)));
    if (p == 0) {
      // A block inside the body: the body runs to hook()'s own closing brace, not the first one.
      lines.push_back("    if (result.w < 0.0) {");
      lines.push_back("        result.w = -result.w;");
      lines.push_back("    }");
    }
    // The last pass adds the network's result to the picture, which is why it binds MAIN as well.
    if (last) lines.push_back("    return result + MAIN_tex(MAIN_pos);");
    else lines.push_back("    return result;");
    lines.push_back("}");
    lines.push_back("");
  }
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

void write_pack(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // Binary mode keeps the CR LF ends as they were built; text mode could translate them on some
  // platforms. A file already there under the same name is overwritten.
  for (const auto& [name, count] : counts())
    std::ofstream(folder / (std::string(name) + ".glsl"), std::ios::binary) << synthetic_shader(name);
}

}  // namespace korvel_test::shader_pack
