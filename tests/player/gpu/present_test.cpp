// The blit and overlay shaders compiled by Dawn and drawing into an offscreen target: the
// letterbox rectangle, orientation and colour order, box filtering and premultiplied layers.
#include "player/gpu/present.hpp"

#include <gtest/gtest.h>

#include "player/gpu/readback.hpp"
#include "player/gpu/shaders.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"

namespace korvel_player::gpu {
namespace {

using korvel_test::gpu::make_picture;
using korvel_test::gpu::near_colour;
using korvel_test::gpu::pixel_at;
using korvel_test::gpu::Rgba;

TEST(DisplayRect, LetterboxTable) {
  struct Case {
    float W, H, vw, vh;
    DisplayRect want;
  };
  const Case cases[] = {
      {1280, 720, 1920, 800, {0, 93, 1280, 533}},   // wide film: bars above and below
      {1280, 720, 64, 48, {160, 0, 960, 720}},      // 4:3 in 16:9: bars left and right
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},    // exact fit
      {1280, 720, 1, 10000, {639, 0, 1, 719}},      // never narrower than one pixel
      {1280, 0, 64, 0, {0, -1, 1280, 1}},           // H / vh is not a number: width decides
  };
  for (const auto& c : cases) {
    auto rect = display_rect(c.W, c.H, c.vw, c.vh);
    EXPECT_EQ(rect, c.want) << c.vw << "x" << c.vh << " in " << c.W << "x" << c.H << ": got " << rect.x0 << ","
                            << rect.y0 << " " << rect.dw << "x" << rect.dh;
  }
}

TEST(SampleGrid, OneSampleUnlessTheDestinationIsSmaller) {
  struct Case {
    float sw, sh, dw, dh;
    std::uint32_t want;
  };
  const Case cases[] = {
      {1280, 720, 1280, 720, 1},  // the same size
      {64, 48, 960, 720, 1},      // grown
      {1920, 1080, 1280, 720, 2}, // 1.5 times smaller
      {1281, 720, 1280, 720, 2},  // the least shrink takes a grid
      {300, 10, 100, 10, 3},      // the larger ratio decides
      {64, 64, 16, 16, 4},
      {1000, 1000, 10, 10, 4},    // never more than 4 x 4
      {64, 64, 0, 0, 4},          // an empty destination counts as one pixel
  };
  for (const auto& c : cases)
    EXPECT_EQ(sample_grid(c.sw, c.sh, c.dw, c.dh), c.want) << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh;
  EXPECT_STREQ(fragment_entry(1), "fs1");
  EXPECT_STREQ(fragment_entry(4), "fs4");
}

class OffscreenGpu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    korvel_test::gpu::prefer_surfaceless_egl();
    auto created = create_offscreen_gpu_state(wgpu::TextureFormat::rgba8unorm);
    if (created) state_ = new GpuState(std::move(*created));
    else error_ = new std::string(created.error().full());
  }
  static void TearDownTestSuite() {
    delete state_;
    state_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(state_, nullptr) << *error_; }

  // Draws the current video texture (and layers) into a W x H target and reads it back.
  std::vector<std::uint8_t> draw(std::uint32_t W, std::uint32_t H, std::span<const LayerDraw> layers = {}) {
    auto target = create_render_target(state_->gpu, W, H, wgpu::TextureFormat::rgba8unorm);
    CommandEncoderHandle encoder(api().DeviceCreateCommandEncoder(state_->gpu.device.get(), nullptr));
    record_picture(*state_, encoder.get(), target.view.get(), W, H, std::nullopt, layers);
    submit(state_->gpu, std::move(encoder));
    auto pixels = read_texture(state_->gpu, target.texture.get(), W, H, 4);
    EXPECT_TRUE(pixels) << pixels.error().full();
    return pixels ? *pixels : std::vector<std::uint8_t>(std::size_t{W} * H * 4);
  }

  static GpuState* state_;
  static std::string* error_;
};
GpuState* OffscreenGpu::state_ = nullptr;
std::string* OffscreenGpu::error_ = nullptr;

TEST_F(OffscreenGpu, BrokenWgslFailsWithTheCompilersLineAndColumn) {
  auto module = create_shader_module(state_->gpu, "broken", "fn main( { let x = ; }");
  ASSERT_FALSE(module);
  EXPECT_TRUE(module.error().message().starts_with("shader `broken`: 1:")) << module.error().full();
}

TEST_F(OffscreenGpu, BeforeTheFirstFrameTheTargetIsBlack) {
  state_->video_texture.reset();
  auto pixels = draw(32, 18);
  EXPECT_TRUE(near_colour(pixel_at(pixels, 32, 16, 9), {0, 0, 0, 255}));
}

TEST_F(OffscreenGpu, RedFrameFillsTheRectangleAndLeavesBlackBars) {
  auto red = make_picture(64, 48, [](auto, auto) { return Rgba{255, 0, 0, 255}; });
  upload_video_texture(*state_, red, 64, 48);
  auto pixels = draw(160, 90);  // rectangle 120x90 at x 20
  EXPECT_TRUE(near_colour(pixel_at(pixels, 160, 80, 45), {255, 0, 0, 255}));
  EXPECT_TRUE(near_colour(pixel_at(pixels, 160, 21, 45), {255, 0, 0, 255}));
  EXPECT_TRUE(near_colour(pixel_at(pixels, 160, 138, 45), {255, 0, 0, 255}));
  EXPECT_TRUE(near_colour(pixel_at(pixels, 160, 5, 45), {0, 0, 0, 255}));
  EXPECT_TRUE(near_colour(pixel_at(pixels, 160, 18, 10), {0, 0, 0, 255}));
  EXPECT_TRUE(near_colour(pixel_at(pixels, 160, 142, 80), {0, 0, 0, 255}));
  EXPECT_TRUE(near_colour(pixel_at(pixels, 160, 155, 45), {0, 0, 0, 255}));
}

TEST_F(OffscreenGpu, BarsKeepTheirOrderAndTheTopStaysUp) {
  // Four columns red, green, blue, white; the top quarter of the picture is black.
  const Rgba columns[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  auto bars = make_picture(64, 32, [&](std::uint32_t x, std::uint32_t y) {
    return y < 8 ? Rgba{0, 0, 0, 255} : columns[x / 16];
  });
  upload_video_texture(*state_, bars, 64, 32);
  auto pixels = draw(128, 64);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(near_colour(pixel_at(pixels, 128, 16 + 32 * i, 48), columns[i])) << "column " << i;
    EXPECT_TRUE(near_colour(pixel_at(pixels, 128, 16 + 32 * i, 4), {0, 0, 0, 255})) << "top of column " << i;
  }
}

TEST_F(OffscreenGpu, LargerPictureIsBoxFilteredNotPointSampled) {
  // One-pixel black and white stripes drawn four times smaller average to grey.
  auto stripes = make_picture(64, 64, [](std::uint32_t x, std::uint32_t) {
    return x % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
  });
  upload_video_texture(*state_, stripes, 64, 64);
  auto pixels = draw(16, 16);
  for (std::uint32_t x : {3u, 8u, 12u}) EXPECT_TRUE(near_colour(pixel_at(pixels, 16, x, 8), {128, 128, 128, 255}, 8));
}

TEST_F(OffscreenGpu, EachShrinkAveragesItsWholeGridAndAGrowthInterpolates) {
  // Columns with one white texel in every k drawn k times smaller: each pixel's grid lands on the
  // k texels it covers, so it shows 255 / k whatever the phase; a grid too small would miss the
  // white texel in some pixels and catch it twice in none.
  for (std::uint32_t k : {2u, 3u, 4u}) {
    auto columns = make_picture(16 * k, 16 * k, [k](std::uint32_t x, std::uint32_t) {
      return x % k == 0 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
    });
    upload_video_texture(*state_, columns, 16 * k, 16 * k);
    auto pixels = draw(16, 16);
    int want = static_cast<int>(255 / k);
    for (std::uint32_t x : {1u, 6u, 11u, 14u})
      EXPECT_TRUE(near_colour(pixel_at(pixels, 16, x, 8), {want, want, want, 255}, 6)) << "1/" << k << " at x " << x;
  }
  // Grown: one bilinear sample, so black and white texels meet in a ramp, not a step.
  auto pair = make_picture(2, 1, [](std::uint32_t x, std::uint32_t) {
    return x == 0 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
  });
  upload_video_texture(*state_, pair, 2, 1);
  auto pixels = draw(64, 32);
  Rgba left = pixel_at(pixels, 64, 4, 16), middle = pixel_at(pixels, 64, 32, 16), right = pixel_at(pixels, 64, 60, 16);
  EXPECT_TRUE(near_colour(left, {0, 0, 0, 255}));
  EXPECT_TRUE(near_colour(middle, {128, 128, 128, 255}, 10));
  EXPECT_TRUE(near_colour(right, {255, 255, 255, 255}));
}

TEST_F(OffscreenGpu, VideoTextureFollowsTheFrameSize) {
  auto small = make_picture(8, 8, [](auto, auto) { return Rgba{0, 0, 0, 255}; });
  upload_video_texture(*state_, small, 8, 8);
  auto first = state_->video_texture->texture.get();
  upload_video_texture(*state_, small, 8, 8);
  EXPECT_EQ(state_->video_texture->texture.get(), first);
  auto wide = make_picture(16, 8, [](auto, auto) { return Rgba{0, 0, 0, 255}; });
  upload_video_texture(*state_, wide, 16, 8);
  EXPECT_EQ(state_->video_texture->width, 16u);
  EXPECT_EQ(state_->video_texture->height, 8u);
}

TEST_F(OffscreenGpu, OverlayLayerBlendsPremultipliedAtItsOpacity) {
  auto black = make_picture(16, 16, [](auto, auto) { return Rgba{0, 0, 0, 255}; });
  upload_video_texture(*state_, black, 16, 16);
  // Left half opaque white, right half fully transparent but with a red colour: the red must
  // not bleed into the picture.
  auto layer_pixels = make_picture(16, 16, [](std::uint32_t x, std::uint32_t) {
    return x < 8 ? Rgba{255, 255, 255, 255} : Rgba{255, 0, 0, 0};
  });
  wgpu::TextureDescriptor descriptor;
  descriptor.usage = wgpu::texture_usage::kTextureBinding | wgpu::texture_usage::kCopyDst;
  descriptor.size = {16, 16, 1};
  TextureHandle texture(api().DeviceCreateTexture(state_->gpu.device.get(), &descriptor));
  TextureViewHandle view(api().TextureCreateView(texture.get(), nullptr));
  wgpu::TexelCopyTextureInfo destination;
  destination.texture = texture.get();
  wgpu::TexelCopyBufferLayout layout{0, 64, 16};
  wgpu::Extent3D extent{16, 16, 1};
  api().QueueWriteTexture(state_->gpu.queue.get(), &destination, layer_pixels.data(), layer_pixels.size(), &layout,
                          &extent);
  LayerDraw layer{{view.get(), 16, 16}, {0, 0, 16, 16}, 0.5f, state_->overlay_u.get()};
  auto pixels = draw(16, 16, std::span(&layer, 1));
  EXPECT_TRUE(near_colour(pixel_at(pixels, 16, 3, 8), {128, 128, 128, 255}, 4));
  EXPECT_TRUE(near_colour(pixel_at(pixels, 16, 13, 8), {0, 0, 0, 255}, 2));
}

TEST_F(OffscreenGpu, AShrunkOverlayAveragesPremultiplied) {
  auto black = make_picture(16, 16, [](auto, auto) { return Rgba{0, 0, 0, 255}; });
  upload_video_texture(*state_, black, 16, 16);
  // Opaque white and transparent red columns, drawn twice smaller: grey, with no red in it.
  auto stripes = make_picture(32, 32, [](std::uint32_t x, std::uint32_t) {
    return x % 2 ? Rgba{255, 0, 0, 0} : Rgba{255, 255, 255, 255};
  });
  std::optional<OwnedTexture> texture;
  upload_rgba_texture(*state_, texture, "layer", stripes, 32, 32);
  LayerDraw layer{{texture->view.get(), 32, 32}, {0, 0, 16, 16}, 1.0f, state_->overlay_u.get()};
  auto pixels = draw(16, 16, std::span(&layer, 1));
  for (std::uint32_t x : {2u, 7u, 12u}) EXPECT_TRUE(near_colour(pixel_at(pixels, 16, x, 8), {128, 128, 128, 255}, 6));
}

}  // namespace
}  // namespace korvel_player::gpu
