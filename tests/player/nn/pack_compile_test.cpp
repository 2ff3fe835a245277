// Every pass of the synthetic pack translated and compiled by Dawn, with no compilation error.
#include <gtest/gtest.h>

#include "player/gpu/device.hpp"
#include "player/nn/catalogue.hpp"
#include "player/nn/hook_parser.hpp"
#include "player/nn/translate.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/support/shader_pack.hpp"

namespace korvel_player::nn {
namespace {

TEST(SyntheticPack, EveryPassTranslatesAndCompiles) {
  korvel_test::gpu::prefer_surfaceless_egl();
  auto gpu = korvel_player::gpu::create_headless_device("pack-test");
  ASSERT_TRUE(gpu) << gpu.error().full();
  std::size_t compiled = 0;
  for (auto name : shader_names) {
    auto passes = parse_hook_passes(korvel_test::shader_pack::synthetic_shader(name));
    // Checked per shader, so a pass lost in parsing is reported with the shader's name and not
    // just as a wrong total.
    EXPECT_EQ(passes.size(), static_cast<std::size_t>(korvel_test::shader_pack::pass_count(name))) << name;
    for (const auto& pass : passes) {
      auto translated = translate_hook_shader(pass);
      ASSERT_TRUE(translated) << name << ": " << translated.error().full();
      // 16 is WebGPU's default limit of sampled textures per shader stage.
      EXPECT_LE(translated->textures.size(), 16u) << pass.desc;
      auto module = korvel_player::gpu::create_shader_module(*gpu, pass.desc, translated->wgsl);
      // Does not stop the test, so one run reports all passes that fail to compile. The streamed
      // error is only evaluated on failure.
      EXPECT_TRUE(module) << name << ": " << module.error().full() << "\n" << translated->wgsl;
      compiled += module.has_value();
    }
  }
  // Guards against loops that ran over too few passes and so had nothing to fail.
  EXPECT_EQ(compiled, 260u);
}

}  // namespace
}  // namespace korvel_player::nn
