// The upscaler routes: the nine presets' exact text, and the shader texts of the installed pack.
#include <gtest/gtest.h>

#include "server/routes/upscaler.hpp"
#include "server/media/shaders.hpp"
#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes {
namespace {

namespace fs = std::filesystem;
using korvel_test::Api;
using korvel_test::make_state;

// Checks the upscaler endpoints through Api on a fresh state. The profile list must match this
// text byte for byte, every preset must name shaders found in the pack's list, and a shader
// request must return the installed source or a plain-text error. The shader tests share a fixture
// that writes a small pack into a temporary folder and installs it with a free function, not
// through the state, so it has to be uninstalled again after each test.
constexpr std::string_view profiles_text =
    R"j({"profiles":[)j"
    R"j({"description":"Upscale CNN ×2 (S) - light, fine for weak GPUs","id":"performance","label":"Anime4K S","scale":2},)j"
    R"j({"description":"Denoising Upscale CNN ×2 (S) - cleans noisy sources cheaply","id":"denoise","label":"Anime4K Denoise S","scale":2},)j"
    R"j({"description":"Soft Restore CNN (M) then Upscale CNN ×2 (M) - keeps line thickness","id":"soft_light","label":"Anime4K Soft M + Upscale M","scale":2},)j"
    R"j({"description":"Restore CNN (S) then Upscale CNN ×2 (M)","id":"balanced","label":"Anime4K Restore S + Upscale M","scale":2},)j"
    R"j({"description":"Restore CNN (M) then Upscale CNN ×2 (M)","id":"quality","label":"Anime4K Restore M + Upscale M","scale":2},)j"
    R"j({"description":"Restore CNN (L) then Upscale CNN ×2 (L) - big nets, needs a decent GPU","id":"quality_l","label":"Anime4K Restore L + Upscale L","scale":2},)j"
    R"j({"description":"Restore CNN (VL) then denoising Upscale CNN ×2 (VL) - heavy, clean picture","id":"denoise_vl","label":"Anime4K Restore VL + Denoise Upscale VL","scale":2},)j"
    R"j({"description":"Heaviest chain (VL networks); needs a strong GPU","id":"animejanai_hd_v3","label":"Anime4K Restore VL + Upscale VL","scale":2},)j"
    R"j({"description":"Maximum UL networks - only for powerful GPUs","id":"animejanai_ul","label":"Anime4K Restore UL + Upscale UL","scale":2})j"
    R"j(]})j";

// A small hook shader, as the pack's files are written.
std::string hook_shader(std::string_view name) {
  // Only the single {} takes the name; fmt turns each doubled brace into one literal brace, so the
  // GLSL body keeps its own.
  return fmt::format(
      "//!DESC {}\n//!HOOK MAIN\n//!BIND HOOKED\n//!SAVE MAIN\nvec4 hook() {{\n  return HOOKED_tex(HOOKED_pos);\n}}\n",
      name);
}

TEST(UpscalerRoutes, ProfilesAreTheNinePresetsInOrder) {
  auto state = make_state();
  Api api(state);
  auto answer = api.get("/api/upscaler/profiles");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  // Compared as text, not as parsed JSON, so key order, spacing and the order of the presets all
  // count.
  EXPECT_EQ(answer.body, profiles_text);
  // A query or a body changes nothing.
  EXPECT_EQ(api.call("GET", "/api/upscaler/profiles?x=1", "{}").body, profiles_text);
}

TEST(UpscalerRoutes, EveryChainUsesShadersOfThePack) {
  // The order inside a chain matters: where there are two shaders, the restoring one comes before
  // the upscaling one. The rows follow the same order as the profile list.
  const std::pair<std::string_view, std::vector<std::string_view>> chains[] = {
      {"performance", {"Anime4K_Upscale_CNN_x2_S"}},
      {"denoise", {"Anime4K_Upscale_Denoise_CNN_x2_S"}},
      {"soft_light", {"Anime4K_Restore_CNN_Soft_M", "Anime4K_Upscale_CNN_x2_M"}},
      {"balanced", {"Anime4K_Restore_CNN_S", "Anime4K_Upscale_CNN_x2_M"}},
      {"quality", {"Anime4K_Restore_CNN_M", "Anime4K_Upscale_CNN_x2_M"}},
      {"quality_l", {"Anime4K_Restore_CNN_L", "Anime4K_Upscale_CNN_x2_L"}},
      {"denoise_vl", {"Anime4K_Restore_CNN_VL", "Anime4K_Upscale_Denoise_CNN_x2_VL"}},
      {"animejanai_hd_v3", {"Anime4K_Restore_CNN_VL", "Anime4K_Upscale_CNN_x2_VL"}},
      {"animejanai_ul", {"Anime4K_Restore_CNN_UL", "Anime4K_Upscale_CNN_x2_UL"}},
  };
  auto table = upscaler_profile_table();
  // Stops here on a mismatch, because the loop indexes chains by the table's size and a longer
  // table would read past the array.
  ASSERT_EQ(table.size(), std::size(chains));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].id, chains[i].first);
    // Copied into a vector so that length, names and order are compared in one step.
    EXPECT_EQ(std::vector<std::string_view>(table[i].shaders.begin(), table[i].shaders.end()), chains[i].second);
    for (auto name : table[i].shaders)
      EXPECT_NE(std::find(shaders::shader_names.begin(), shaders::shader_names.end(), name), shaders::shader_names.end());
  }
}

// Installs a pack in which just two shaders can be read, beside entries that must be ignored.
class UpscalerShaders : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(korvel_test::make_temp_dir()) / "shaders";
    fs::create_directories(folder_);
    for (auto name : {"Anime4K_Upscale_CNN_x2_S", "Anime4K_Restore_CNN_M"})
      std::ofstream(folder_ / (std::string(name) + ".glsl"), std::ios::binary) << hook_shader(name);
    // Two decoys: the first is named after a preset id, the second has the usual prefix but is not
    // in the pack's list.
    std::ofstream(folder_ / "balanced.glsl") << hook_shader("not a pack name");
    std::ofstream(folder_ / "Anime4K_Extra.glsl") << hook_shader("not a pack name");
    // A folder under a listed name: it exists, but there is no source to read from it.
    fs::create_directory(folder_ / "Anime4K_Restore_CNN_L.glsl");
    // Comes last, because load reads the sources into memory and would miss files written later.
    shaders::install(shaders::ShaderStore::load(folder_));
  }
  // Puts an empty store back, so the next test does not see this pack.
  void TearDown() override { shaders::install(shaders::ShaderStore{}); }
  fs::path folder_;
};

TEST_F(UpscalerShaders, AShaderOfThePackIsServedAsStored) {
  auto state = make_state();
  Api api(state);
  auto answer = api.get("/api/upscaler/shader/Anime4K_Upscale_CNN_x2_S");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.header("cache-control"), "public, max-age=86400");
  EXPECT_EQ(answer.body, hook_shader("Anime4K_Upscale_CNN_x2_S"));
  // The name is percent-decoded before the look-up.
  EXPECT_EQ(api.get("/api/upscaler/shader/Anime4K_Restore%5FCNN_M").body, hook_shader("Anime4K_Restore_CNN_M"));
}

TEST_F(UpscalerShaders, OtherNamesAreAnUnknownNetwork) {
  auto state = make_state();
  Api api(state);
  // In turn: wrong case, extension included, the two decoys, a listed name with no file, and a
  // listed name that is a folder. All get the same answer.
  for (const char* name : {"anime4k_upscale_cnn_x2_s", "Anime4K_Upscale_CNN_x2_S.glsl", "balanced", "Anime4K_Extra",
                           "Anime4K_Upscale_CNN_x2_M", "Anime4K_Restore_CNN_L"}) {
    SCOPED_TRACE(name);
    auto answer = api.get(std::string("/api/upscaler/shader/") + name);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "unknown network");
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
  }
  // %FF decodes to a byte that is not valid UTF-8, so the request is refused as malformed instead
  // of being looked up and answered with 404.
  EXPECT_EQ(api.get("/api/upscaler/shader/%FF").status, 400);
}

TEST_F(UpscalerShaders, TheStoreReadsOnlyThePacksNamesOnce) {
  auto store = shaders::ShaderStore::load(folder_);
  // The folder holds five entries; the two decoys and the folder are left out, which leaves 2.
  EXPECT_EQ(store.size(), 2u);
  // Kept in memory: a change of the files afterwards is not seen.
  std::ofstream(folder_ / "Anime4K_Upscale_CNN_x2_S.glsl", std::ios::binary) << "changed";
  // Reads the store installed by SetUp, not the local one loaded above.
  EXPECT_EQ(shaders::shader_source("Anime4K_Upscale_CNN_x2_S"), hook_shader("Anime4K_Upscale_CNN_x2_S"));
  // A missing folder gives an empty store rather than an error.
  EXPECT_EQ(shaders::ShaderStore::load(folder_ / "missing").size(), 0u);
}

}  // namespace
}  // namespace korvel_server::routes
