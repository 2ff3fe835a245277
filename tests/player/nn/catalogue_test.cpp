/*
 * Checks the table of upscaler profiles, the store that reads shader files from a folder, and the
 * pass counts that come from combining them. A profile lists shader names, the store maps such
 * names to source text, and the count adds up the passes of the listed shaders the store holds.
 * The tests that read a folder first write a synthetic pack into a temporary directory, then load
 * it.
 */
#include "player/nn/catalogue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "core/log.hpp"

#include "tests/support/process.hpp"
#include "tests/support/shader_pack.hpp"

namespace korvel_player::nn {
namespace {

TEST(UpscalerProfile, ExactIdsOnly) {
  // Matching is by exact text: another letter case or a trailing blank finds nothing. "off" has no
  // profile either, so its lookup gives null.
  const std::pair<std::string_view, bool> cases[] = {
      {"off", false},  {"", false},          {"Balanced", false}, {"balanced ", false},
      {"quality_L", false}, {"balanced", true}, {"animejanai_ul", true},
  };
  for (auto [id, found] : cases) EXPECT_EQ(upscaler_profile(id) != nullptr, found) << "'" << id << "'";
  const auto* balanced = upscaler_profile("balanced");
  ASSERT_NE(balanced, nullptr);
  // Compares addresses: the lookup hands out the table's own entry, not a copy. It also fixes the
  // position of "balanced" in the table.
  EXPECT_EQ(balanced, &upscaler_profiles()[3]);
  ASSERT_EQ(balanced->shaders.size(), 2u);
  EXPECT_EQ(balanced->shaders[0], "Anime4K_Restore_CNN_S");
  EXPECT_EQ(balanced->shaders[1], "Anime4K_Upscale_CNN_x2_M");
}

TEST(UpscalerProfile, EveryChainEndsWithOneDoublingNetworkOfThePack) {
  for (const auto& profile : upscaler_profiles()) {
    int doubling = 0;
    for (auto name : profile.shaders) {
      EXPECT_NE(std::find(shader_names.begin(), shader_names.end(), name), shader_names.end()) << name;
      // Adds 1 for a name containing "_x2_". For "balanced", Restore_CNN_S adds 0 and
      // Upscale_CNN_x2_M adds 1.
      doubling += name.find("_x2_") != std::string_view::npos;
    }
    EXPECT_EQ(doubling, 1) << profile.id;
    // With a count of exactly one, this places the doubling last, so the other networks of the
    // chain come before the enlargement.
    EXPECT_NE(profile.shaders.back().find("_x2_"), std::string_view::npos) << profile.id;
  }
}

// The pass counts the server reports, on the synthetic pack (same pass counts as the real one).
TEST(UpscalerProfile, PassCountsOverThePack) {
  std::filesystem::path folder = korvel_test::make_temp_dir() + "/shaders";
  korvel_test::shader_pack::write_pack(folder);
  auto store = ShaderStore::load(folder);
  EXPECT_EQ(store.size(), 20u);
  const std::pair<std::string_view, std::size_t> want[] = {
      {"performance", 5}, {"denoise", 5},     {"soft_light", 17},      {"balanced", 13},     {"quality", 17},
      {"quality_l", 19},  {"denoise_vl", 35}, {"animejanai_hd_v3", 35}, {"animejanai_ul", 50},
  };
  for (auto [id, passes] : want) EXPECT_EQ(profile_pass_count(*upscaler_profile(id), store), passes) << id;
  std::size_t all = 0;
  for (auto name : shader_names) all += korvel_test::shader_pack::pass_count(name);
  // Summed over the names, not the profiles. The SyntheticPack test expects the same total, so a
  // change to the pack touches both.
  EXPECT_EQ(all, 260u);

  // A file that is missing adds nothing and leaves the others' counts alone.
  std::filesystem::remove(folder / "Anime4K_Restore_CNN_S.glsl");
  auto partial = ShaderStore::load(folder);
  EXPECT_FALSE(partial.source("Anime4K_Restore_CNN_S"));
  // 13 less the 4 passes of the removed file. "quality" does not use that file and keeps its 17.
  EXPECT_EQ(profile_pass_count(*upscaler_profile("balanced"), partial), 9u);
  EXPECT_EQ(profile_pass_count(*upscaler_profile("quality"), partial), 17u);
}

// A shader file larger than the limit is refused when the pack is read, named in the log, and
// the pack goes on without it: its profiles then miss it. One at the limit is still taken.
TEST(ShaderStore, AFileOverTheLimitIsLeftOutAndNamed) {
  std::filesystem::path folder = korvel_test::make_temp_dir() + "/shaders";
  korvel_test::shader_pack::write_pack(folder);
  auto pad = [&](std::string_view name, std::size_t size) {
    std::string text = korvel_test::shader_pack::synthetic_shader(name);
    text.resize(size, ' ');  // trailing blanks: the passes stay as they are
    // Binary mode keeps the byte count exact where text mode would alter line ends. The temporary
    // stream closes at the end of the statement, so the file is complete before the pack is
    // loaded.
    std::ofstream(folder / (std::string(name) + ".glsl"), std::ios::binary) << text;
  };
  pad("Anime4K_Upscale_CNN_x2_S", max_shader_bytes + 1);
  pad("Anime4K_Upscale_CNN_x2_M", max_shader_bytes);
  std::ostringstream lines;
  korvel_core::log::install(*korvel_core::log::parse_filter("info"),
                            std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
  auto store = ShaderStore::load(folder);
  // The sink holds a reference to the local `lines`, so it must be replaced before this test
  // returns; later log lines would otherwise go to a destroyed stream.
  korvel_core::log::install(korvel_core::log::player_default_filter(),
                            std::make_shared<spdlog::sinks::ostream_sink_mt>(std::cerr));
  EXPECT_EQ(store.size(), 19u);
  EXPECT_FALSE(store.source("Anime4K_Upscale_CNN_x2_S"));
  ASSERT_TRUE(store.source("Anime4K_Upscale_CNN_x2_M"));
  EXPECT_EQ(store.source("Anime4K_Upscale_CNN_x2_M")->size(), max_shader_bytes);
  // Searches for a substring, so whatever the log format puts before the message does not matter.
  EXPECT_NE(lines.str().find("shaders: read " + (folder / "Anime4K_Upscale_CNN_x2_S.glsl").string() +
                             ": larger than 4194304 bytes"),
            std::string::npos)
      << lines.str();
  // All 5 passes of "performance" came from the refused file, hence 0; "balanced" uses the padded
  // file at the limit and keeps its 13.
  EXPECT_EQ(profile_pass_count(*upscaler_profile("performance"), store), 0u);
  EXPECT_EQ(profile_pass_count(*upscaler_profile("balanced"), store), 13u);
}

TEST(ShaderStore, NamesMatchExactly) {
  ShaderStore store;
  store.put("Anime4K_Upscale_CNN_x2_S", "text");
  EXPECT_TRUE(store.source("Anime4K_Upscale_CNN_x2_S"));
  // Keys are bare names: the ".glsl" of the file on disk is not part of them.
  for (auto name : {"Anime4K_Upscale_CNN_x2_s", "Anime4K_Upscale_CNN_x2_S.glsl", ""}) EXPECT_FALSE(store.source(name)) << name;
}

}  // namespace
}  // namespace korvel_player::nn
