// A synthetic Anime4K-like hook-shader pack for tests: the twenty file names, each file's pass
// count, the directive shapes (DESC, HOOK, BIND, SAVE, WIDTH, HEIGHT, COMPONENTS, WHEN), the
// save and size flow (the last pass of the x2 files doubles the picture) and macros like the
// real networks', with made-up weights. CR LF line ends and a licence header, as the pack has.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel_test::shader_pack {

// The number of passes of each of the twenty files.
int pass_count(std::string_view name);

// The synthetic text of one of the twenty files.
std::string synthetic_shader(std::string_view name);

// Writes "{folder}/{name}.glsl" for all twenty names.
void write_pack(const std::filesystem::path& folder);

}  // namespace korvel_test::shader_pack
