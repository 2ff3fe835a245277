// The shader chain on the GPU: a tiny hand-written chain read back against a CPU reference,
// the synthetic profiles' output sizes, plan and target reuse, and the chain's error texts.
#include "player/gpu/chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "core/log.hpp"

#include "player/gpu/present.hpp"
#include "player/gpu/readback.hpp"
#include "player/native/app/upscaler.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/support/process.hpp"
#include "tests/support/shader_pack.hpp"

namespace korvel_player::gpu_nn {
namespace {

using korvel_test::gpu::make_picture;
using korvel_test::gpu::Rgba;

// Decodes a 16-bit float: 1 sign bit, 5 exponent bits, 10 mantissa bits. Exponent 0 has no hidden
// bit, so the value is mantissa * 2^-24. Otherwise 0x400 adds the hidden bit and the scale is
// 2^(exponent - 25): 0x3c00 has exponent 15 and mantissa 0, so 1024 * 2^-10 = 1.
float half_to_float(std::uint16_t h) {
  int exponent = (h >> 10) & 0x1f;
  int mantissa = h & 0x3ff;
  float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                              : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  return (h & 0x8000) ? -value : value;
}

// Two passes: the first inverts MAIN into a saved texture, the second doubles the size and
// mixes the saved texture with MAIN.
constexpr std::string_view kTinyChain =
    "//!DESC invert\r\n"
    "//!HOOK MAIN\r\n"
    "//!BIND HOOKED\r\n"
    "//!SAVE feat\r\n"
    "//!COMPONENTS 4\r\n"
    "vec4 hook() {\r\n"
    "    vec4 c = HOOKED_tex(HOOKED_pos);\r\n"
    "    return vec4(1.0 - c.r, 1.0 - c.g, 1.0 - c.b, 1.0);\r\n"
    "}\r\n"
    "//!DESC mix-x2\r\n"
    "//!HOOK MAIN\r\n"
    "//!BIND feat\r\n"
    "//!BIND MAIN\r\n"
    "//!SAVE MAIN\r\n"
    "//!WIDTH feat.w 2 *\r\n"
    "//!HEIGHT feat.h 2 *\r\n"
    "#define MIX(a, b) (a * 0.5 + b * 0.25)\r\n"
    "vec4 hook() {\r\n"
    "    return MIX(feat_tex(feat_pos), MAIN_tex(MAIN_pos));\r\n"
    "}\r\n";

// Bilinear sampling with clamp-to-edge at a normalised position, as the GPU's sampler does.
std::array<float, 4> sample(const std::vector<std::array<float, 4>>& image, int w, int h, float u, float v) {
  // Pixel centres lie at half positions, hence the -0.5. With w = 4 and u = 1/16, x is -0.25, x0
  // is -1 and fx is 0.75. The floor matters here: a plain cast would round -0.25 to 0 and make fx
  // negative.
  float x = u * w - 0.5f, y = v * h - 0.5f;
  int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  float fx = x - x0, fy = y - y0;
  // Clamping the indices repeats the edge pixels, so columns -1 and 0 both read column 0.
  auto at = [&](int xi, int yi) { return image[std::clamp(yi, 0, h - 1) * w + std::clamp(xi, 0, w - 1)]; };
  std::array<float, 4> out{};
  for (int c = 0; c < 4; ++c)
    out[c] = (at(x0, y0)[c] * (1 - fx) + at(x0 + 1, y0)[c] * fx) * (1 - fy) +
             (at(x0, y0 + 1)[c] * (1 - fx) + at(x0 + 1, y0 + 1)[c] * fx) * fy;
  return out;
}

// The GPU state and the shader pack are shared by the whole suite, and so is the video texture
// inside the state. A test therefore uploads its own picture before it runs a chain, and must not
// leave a broken one behind.
class Chain : public ::testing::Test {
 protected:
  // A failure to create the GPU state is kept as text rather than reported here; SetUp then fails
  // each test with it.
  static void SetUpTestSuite() {
    korvel_test::gpu::prefer_surfaceless_egl();
    auto created = gpu::create_offscreen_gpu_state(gpu::wgpu::TextureFormat::rgba8unorm);
    if (created) state_ = new gpu::GpuState(std::move(*created));
    else error_ = new std::string(created.error().full());
    pack_ = new nn::ShaderStore;
    for (auto name : nn::shader_names) pack_->put(std::string(name), korvel_test::shader_pack::synthetic_shader(name));
  }
  static void TearDownTestSuite() {
    // Held by a plain pointer so that the device is released here, at a known point, and not
    // during static destruction.
    delete state_;
    state_ = nullptr;
  }
  // The message is evaluated only when the check fails, and error_ is set in just that case. A
  // fatal failure in SetUp also keeps the test body from running.
  void SetUp() override { ASSERT_NE(state_, nullptr) << *error_; }

  // A store whose "performance" network is `text`.
  static nn::ShaderStore store_with(std::string_view text) {
    // Holds this one file and no other, so building "balanced" from it fails over a missing
    // network, whatever `text` is.
    nn::ShaderStore store;
    store.put("Anime4K_Upscale_CNN_x2_S", std::string(text));
    return store;
  }

  void upload(std::uint32_t w, std::uint32_t h) {
    // Red changes with x and green with y, so swapped axes would show. In the 4x2 picture the
    // columns have red 0, 40, 80 and 120, and the rows green 0 and 90.
    auto picture = make_picture(w, h, [](std::uint32_t x, std::uint32_t y) {
      return Rgba{static_cast<int>(x * 40 % 256), static_cast<int>(y * 90 % 256), 128, 255};
    });
    gpu::upload_video_texture(*state_, picture, w, h);
  }

  // Needs an earlier upload, as it reads the video texture without checking for one. Gives the
  // chain's output size.
  korvel_core::Result<std::pair<std::uint32_t, std::uint32_t>> run(ShaderChain& chain) {
    gpu::CommandEncoderHandle encoder(gpu::api().DeviceCreateCommandEncoder(state_->gpu.device.get(), nullptr));
    const auto& video = *state_->video_texture;
    auto ran = run_shader_chain(chain, state_->gpu, encoder.get(), video.view.get(), video.width, video.height);
    // Commands are submitted only when the whole chain was recorded; after an error the encoder is
    // dropped with whatever it holds.
    if (ran) gpu::submit(state_->gpu, std::move(encoder));
    return ran;
  }

  static gpu::GpuState* state_;
  static std::string* error_;
  static nn::ShaderStore* pack_;
};
gpu::GpuState* Chain::state_ = nullptr;
std::string* Chain::error_ = nullptr;
nn::ShaderStore* Chain::pack_ = nullptr;

TEST_F(Chain, TinyChainMatchesTheCpuReference) {
  const int w = 4, h = 2;
  upload(w, h);
  auto chain = build_chain(state_->gpu, store_with(kTinyChain), "performance");
  ASSERT_TRUE(chain) << chain.error().full();
  // There is no output before the first run, since the plan that names the last target is made by
  // running.
  EXPECT_FALSE(final_output(*chain));
  auto size = run(*chain);
  ASSERT_TRUE(size) << size.error().full();
  // The sizes are in postfix form: `feat.w 2 *` gives 4 * 2 = 8 and `feat.h 2 *` gives 2 * 2 = 4.
  EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{8, 4}));
  auto output = final_output(*chain);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->width, 8u);
  // The first pass writes its own saved texture; the second writes MAIN into slot 0 (it reads
  // the video as MAIN, not a target).
  EXPECT_EQ(chain->plan->back().output, (TargetKey{"MAIN", 0}));

  // Repeats both passes on the CPU: `video` holds the uploaded bytes as fractions of 255, `feat`
  // what the first pass makes of them, with alpha fixed at 1.
  std::vector<std::array<float, 4>> video(w * h), feat(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      video[y * w + x] = {(x * 40 % 256) / 255.0f, (y * 90 % 256) / 255.0f, 128 / 255.0f, 1.0f};
      const auto& c = video[y * w + x];
      feat[y * w + x] = {1 - c[0], 1 - c[1], 1 - c[2], 1.0f};
    }
  // The last argument is the size of a pixel in bytes: four channels of 16-bit floats.
  auto pixels = gpu::read_texture(state_->gpu, chain->targets.at({"MAIN", 0}).texture.get(), 8, 4, 8);
  ASSERT_TRUE(pixels) << pixels.error().full();
  float worst = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // The centre of the output pixel, in the 0 to 1 range that both images are sampled in
      // whatever their size.
      float u = (x + 0.5f) / 8, v = (y + 0.5f) / 4;
      auto a = sample(feat, w, h, u, v), b = sample(video, w, h, u, v);
      for (int c = 0; c < 4; ++c) {
        std::uint16_t half;
        // Each row is 8 pixels of 8 bytes, so channel 2 of pixel (3, 1) starts at (1 * 8 + 3) * 8
        // + 2 * 2 = 92. Copying avoids reading a 16-bit value through a byte pointer.
        std::memcpy(&half, pixels->data() + (y * 8 + x) * 8 + c * 2, 2);
        worst = std::max(worst, std::abs(half_to_float(half) - (a[c] * 0.5f + b[c] * 0.25f)));
      }
    }
  // The margin leaves room for the rounding of half floats and of the sampler's own weights.
  EXPECT_LT(worst, 0.01f);
}

TEST_F(Chain, EveryProfileDoublesTheVideo) {
  upload(32, 18);
  for (const auto& profile : nn::upscaler_profiles()) {
    auto chain = build_chain(state_->gpu, *pack_, profile.id);
    ASSERT_TRUE(chain) << profile.id << ": " << chain.error().full();
    // The pass count worked out from the profile alone must agree with the chain that was really
    // built.
    EXPECT_EQ(chain->passes.size(), nn::profile_pass_count(profile, *pack_)) << profile.id;
    auto size = run(*chain);
    ASSERT_TRUE(size) << profile.id << ": " << size.error().full();
    EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{64, 36})) << profile.id;
    auto output = final_output(*chain);
    ASSERT_TRUE(output) << profile.id;
    EXPECT_EQ(output->width, 64u);
    EXPECT_EQ(output->height, 36u);
    // One-file profiles read the video as MAIN throughout; two-file ones read the first file's
    // MAIN back and write the last into the other slot.
    std::uint64_t slot = profile.shaders.size() == 1 ? 0 : 1;
    EXPECT_EQ(chain->plan->back().output, (TargetKey{"MAIN", slot})) << profile.id;
  }
  auto ul = build_chain(state_->gpu, *pack_, "animejanai_ul");
  ASSERT_TRUE(ul);
  EXPECT_EQ(ul->passes.size(), 50u);
}

TEST_F(Chain, TargetsAreReusedAndRemadeOnlyForANewSize) {
  auto chain = build_chain(state_->gpu, *pack_, "balanced");
  ASSERT_TRUE(chain);
  upload(32, 18);
  ASSERT_TRUE(run(*chain));
  // Counted after the first run, because the targets are made by running and not by building.
  std::size_t targets = live_render_targets();
  auto first = chain->targets.at({"MAIN", 1}).texture.get();
  ASSERT_TRUE(run(*chain));
  EXPECT_EQ(live_render_targets(), targets);
  // The same texture handle, not just the same count: making a new target and freeing the old one
  // would leave the count unchanged.
  EXPECT_EQ(chain->targets.at({"MAIN", 1}).texture.get(), first);
  upload(48, 27);
  auto size = run(*chain);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{96, 54}));
  // The targets for 96x54 replace those for 64x36; had the old ones stayed, the count would have
  // grown.
  EXPECT_EQ(live_render_targets(), targets);
  EXPECT_EQ(chain->targets.at({"MAIN", 1}).width, 96u);
}

TEST_F(Chain, SwitchingProfilesLeavesTheTextureCountFlat) {
  upload(32, 18);
  native::app::Upscaler upscaler("off");
  // Taken before any chain is built, as the level that switching off must return to.
  std::size_t before = live_render_targets();
  for (int i = 0; i < 100; ++i) {
    const char* id = i % 3 == 0 ? "performance" : i % 3 == 1 ? "balanced" : "off";
    // An empty result means success. The switch also runs the new chain on the current video,
    // which is why the size can be checked right after it with no further call.
    auto error = native::app::set_upscaler_profile(*state_, *pack_, upscaler, id);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(upscaler.current_profile, id);
    // Never a stale size: the output is the new chain's, or the plain video.
    auto size = native::app::output_size(*state_, upscaler);
    EXPECT_EQ(size, (std::string_view(id) == "off" ? std::pair<std::uint32_t, std::uint32_t>{32, 18}
                                                    : std::pair<std::uint32_t, std::uint32_t>{64, 36}));
  }
  native::app::set_upscaler_profile(*state_, *pack_, upscaler, "off");
  EXPECT_EQ(live_render_targets(), before);
  // The last turn has i = 99, and 99 % 3 is 0, so it chose "performance". Switching off afterwards
  // changes current_profile but leaves last_profile alone.
  EXPECT_EQ(upscaler.last_profile, "performance");  // the 100th switch
}

TEST_F(Chain, BuildErrors) {
  // Profile names are matched with their case, so `Balanced` is unknown. The PREKERNEL row shows
  // that a pass hooked there isn't taken into the chain, which leaves it with none.
  const std::tuple<std::string_view, std::string, std::string_view> cases[] = {
      {"off", "", "unknown upscaler profile `off`"},
      {"Balanced", "", "unknown upscaler profile `Balanced`"},
      {"balanced", "", "network Anime4K_Restore_CNN_S is missing"},
      {"performance", "//!DESC only\n//!HOOK PREKERNEL\nvec4 hook() { return vec4(0.0); }\n",
       "network `performance` has no passes"},
      {"performance", "//!DESC c\n//!COMPUTE 8 8\nvoid hook() {}\n",
       "Anime4K_Upscale_CNN_x2_S: `c`: compute passes are not supported"},
  };
  for (const auto& [id, text, message] : cases) {
    auto chain = build_chain(state_->gpu, store_with(text), id);
    ASSERT_FALSE(chain) << id;
    EXPECT_EQ(chain.error().message(), message);
  }
  // WGSL that the device refuses fails the build, naming the pass.
  auto broken = build_chain(state_->gpu, store_with("//!DESC broken\n//!BIND MAIN\nvec4 hook() { return vec4(1.0) +; }\n"),
                            "performance");
  ASSERT_FALSE(broken);
  // Only the start is compared, as the rest is the device's own wording.
  EXPECT_TRUE(broken.error().message().starts_with("shader `broken`: ")) << broken.error().full();
}

TEST_F(Chain, RunErrorsKeepThePreviousPlan) {
  upload(8, 8);
  // These chains build without error: sizes and bound textures are worked out only by a run, when
  // the video's size is known.
  const std::pair<std::string, std::string_view> cases[] = {
      {"//!DESC w\n//!BIND MAIN\n//!WIDTH missing.w\nvec4 hook() { return MAIN_tex(MAIN_pos); }\n",
       "bad WIDTH `missing.w`"},
      {"//!DESC h\n//!BIND MAIN\n//!HEIGHT MAIN.h +\nvec4 hook() { return MAIN_tex(MAIN_pos); }\n",
       "bad HEIGHT `MAIN.h +`"},
      {"//!DESC t\n//!BIND later\nvec4 hook() { return later_tex(later_pos); }\n", "texture later is not available"},
  };
  for (const auto& [text, message] : cases) {
    auto chain = build_chain(state_->gpu, store_with(text), "performance");
    ASSERT_TRUE(chain) << chain.error().full();
    auto ran = run(*chain);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), message);
    // No run has succeeded yet, so the plan that is kept is none at all, and there is no output to
    // show.
    EXPECT_FALSE(chain->plan);
    EXPECT_FALSE(final_output(*chain));
  }
}

TEST_F(Chain, AFailedBuildKeepsTheChainInForce) {
  upload(8, 8);
  native::app::Upscaler upscaler("off");
  // Puts a working chain in force first, so that the failed build below has something to keep.
  ASSERT_FALSE(native::app::set_upscaler_profile(*state_, *pack_, upscaler, "performance"));
  ASSERT_TRUE(upscaler.chain);
  // A profile with a file missing from the pack: reported, and "performance" stays in force.
  auto error = native::app::set_upscaler_profile(*state_, store_with(""), upscaler, "balanced");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "upscaler `balanced`: network Anime4K_Restore_CNN_S is missing");
  EXPECT_EQ(upscaler.current_profile, "performance");
  EXPECT_EQ(upscaler.last_profile, "performance");
  ASSERT_TRUE(upscaler.chain);
  EXPECT_EQ(upscaler.chain->profile, "performance");
  EXPECT_EQ(upscaler.chain->passes.size(), 5u);
  // Still twice the 8x8 video, so the kept chain's output remains the one shown.
  EXPECT_EQ(native::app::output_size(*state_, upscaler), (std::pair<std::uint32_t, std::uint32_t>{16, 16}));
  EXPECT_FALSE(native::app::upscale_new_frame(*state_, upscaler)) << "the kept chain still runs";
  // Without a chain in force (nothing built yet, as at start with --profile) a failed build
  // leaves the upscaler off.
  for (const char* start : {"off", "balanced"}) {
    // Starting from "balanced" gives an upscaler that names a profile but has no chain; after the
    // failure it must say "off", so that the name doesn't promise a chain that isn't there.
    native::app::Upscaler none(start);
    ASSERT_TRUE(native::app::set_upscaler_profile(*state_, store_with(""), none, "balanced"));
    EXPECT_EQ(none.current_profile, "off") << start;
    EXPECT_FALSE(none.chain);
  }
}

// A chain whose run fails stays in force: the frame goes on unscaled (never the output of an
// earlier frame), the failure is logged once while it repeats, and a later frame it can run is
// upscaled again. Its one pass is 1 / (w - 8) wide, which has no size for an 8-wide video.
TEST_F(Chain, AFailedRunKeepsTheChainAndShowsTheFrameUnscaled) {
  // Read in postfix order, the width is 1 / (MAIN.w - 8). A 16-wide video gives 1/8, which comes
  // out as a width of 1; an 8-wide one divides by zero.
  auto sized = store_with("//!DESC w\n//!BIND MAIN\n//!WIDTH 1 MAIN.w 8 - /\nvec4 hook() { return MAIN_tex(MAIN_pos); }\n");
  native::app::Upscaler upscaler("off");
  upload(16, 16);
  ASSERT_FALSE(native::app::set_upscaler_profile(*state_, sized, upscaler, "performance"));
  EXPECT_TRUE(native::app::upscaled_source(upscaler));
  EXPECT_EQ(native::app::output_size(*state_, upscaler), (std::pair<std::uint32_t, std::uint32_t>{1, 16}));

  // Collects the log lines of the two failing runs, so that they can be counted afterwards.
  std::ostringstream lines;
  korvel_core::log::install(*korvel_core::log::parse_filter("info"),
                            std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
  upload(8, 8);
  auto first = native::app::upscale_new_frame(*state_, upscaler);
  auto second = native::app::upscale_new_frame(*state_, upscaler);
  // The log goes back to stderr before the first assertion: the sink refers to the local `lines`,
  // and a failed assertion would leave the test with that sink still installed.
  korvel_core::log::install(korvel_core::log::player_default_filter(),
                            std::make_shared<spdlog::sinks::ostream_sink_mt>(std::cerr));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "upscaler: bad WIDTH `1 MAIN.w 8 - /`");
  // The caller gets the error each time; only the log line is held back when the failure repeats.
  EXPECT_EQ(second, first);
  ASSERT_TRUE(upscaler.chain);
  EXPECT_EQ(upscaler.current_profile, "performance");
  EXPECT_FALSE(native::app::upscaled_source(upscaler)) << "no stale picture of the 16-wide frame";
  EXPECT_EQ(native::app::output_size(*state_, upscaler), (std::pair<std::uint32_t, std::uint32_t>{8, 8}));
  std::string log = lines.str();
  EXPECT_NE(log.find("upscaler failed: bad WIDTH `1 MAIN.w 8 - /`"), std::string::npos) << log;
  // The inner search finds the first hit and the outer one starts a character after it, so npos
  // means there is no second line.
  EXPECT_EQ(log.find("upscaler failed", log.find("upscaler failed") + 1), std::string::npos) << "logged once: " << log;

  upload(16, 16);
  // The same chain runs again without a rebuild once the video has a width it can work with.
  EXPECT_FALSE(native::app::upscale_new_frame(*state_, upscaler));
  EXPECT_TRUE(native::app::upscaled_source(upscaler));
  EXPECT_EQ(native::app::output_size(*state_, upscaler), (std::pair<std::uint32_t, std::uint32_t>{1, 16}));

  // The profile switch's own first run fails the same way and keeps the chain too.
  upload(8, 8);
  auto kept = native::app::set_upscaler_profile(*state_, sized, upscaler, "performance");
  // A message from the switch doesn't mean that the build failed: here the chain was built and
  // only its first run went wrong.
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "upscaler: bad WIDTH `1 MAIN.w 8 - /`");
  EXPECT_TRUE(upscaler.chain);
}

TEST_F(Chain, DeviceErrorDuringARunKeepsTheChain) {
  upload(16, 16);
  native::app::Upscaler upscaler("off");
  ASSERT_FALSE(native::app::set_upscaler_profile(*state_, *pack_, upscaler, "performance"));
  // A destroyed input texture makes the device refuse the submission.
  gpu::api().TextureDestroy(state_->video_texture->texture.get());
  // The chain is recorded as usual; the error comes from the device, and must reach the caller
  // like any other failed run.
  auto error = native::app::upscale_new_frame(*state_, upscaler);
  auto source = native::app::upscaled_source(upscaler);
  // The destroyed texture is dropped before the assertions, because a failed one would leave it in
  // the state that later tests share.
  state_->video_texture.reset();
  ASSERT_TRUE(error);
  // Only the prefix is fixed; the text after it comes from the device.
  EXPECT_TRUE(error->starts_with("upscaler: gpu: validation: ")) << *error;
  EXPECT_TRUE(upscaler.chain);
  EXPECT_FALSE(source);
  EXPECT_EQ(upscaler.current_profile, "performance");
}

}  // namespace
}  // namespace korvel_player::gpu_nn
