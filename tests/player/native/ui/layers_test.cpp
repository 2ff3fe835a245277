/*
 * Tests how the controls fade, how much larger than the window the layers are painted, and how
 * subtitles get from a cue list to pixels. Fading, scaling and cue search are checked as tables of
 * inputs and results. The subtitle path runs from the cue for a time, through wrapping by measured
 * text width, to a layer that keeps its picture with a key and is redrawn only when its inputs
 * change. The tests that need text share one font, created before the first of them and freed
 * after the last.
 */
#include "player/native/ui/layers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace korvel_player::native::ui {
namespace {

using namespace std::chrono_literals;
using subtitles::SubtitleCue;

TEST(ControlsFade, StepsAndClamp) {
  struct Case {
    const char* name;
    float opacity;
    std::chrono::milliseconds since_input;
    std::chrono::milliseconds since_render;
    bool paused;
    float expected;
    bool drawn;
  };
  // Opacity moves by 2.5 per second, so 40 ms change it by 0.1. Fading out starts at exactly 2500
  // ms without input; at 2499 it still rises. A frame gap of 1000 ms counts as only 100 ms, so 0.3
  // becomes 0.55 and a stall causes no jump. The result is held within 0 and 1, and at 0 nothing
  // is drawn.
  const Case cases[] = {
      {"fresh_input_stays_full", 1.0f, 100ms, 16ms, false, 1.0f, true},
      {"idle_fades_by_dt", 1.0f, 2500ms, 40ms, false, 0.9f, true},
      {"just_short_of_idle", 0.5f, 2499ms, 40ms, false, 0.6f, true},
      {"stall_is_clamped_on_the_way_up", 0.3f, 0ms, 1000ms, false, 0.55f, true},
      {"faded_out_is_not_drawn", 0.05f, 5000ms, 40ms, false, 0.0f, false},
      {"paused_never_fades", 1.0f, 60000ms, 40ms, true, 1.0f, true},
      {"paused_fades_back_in", 0.0f, 60000ms, 40ms, true, 0.1f, true},
  };
  for (const auto& c : cases) {
    // The clock is read once, so the differences are exactly those in the table.
    Clock::time_point now = Clock::now();
    Clock::time_point last_render = now - c.since_render;
    Fade fade = step_controls_fade(c.opacity, last_render, now - c.since_input, now, c.paused);
    EXPECT_NEAR(fade.opacity, c.expected, 1e-5) << c.name;
    EXPECT_EQ(fade.drawn, c.drawn) << c.name;
    // The step also moves `last_render` forward, even when nothing is drawn; otherwise the next
    // frame would count the same time again.
    EXPECT_EQ(last_render, now) << c.name;
  }
}

TEST(Supersampling, FactorByAdapterAndSize) {
  struct Case {
    const char* adapter;
    std::uint32_t w, h, factor;
  };
  // llvmpipe renders on the CPU and gets 2 where the other adapters get 3. At 1920 × 1080 it keeps
  // 2 while they drop to 1. The row with sides of four billion checks that the size calculation
  // does not wrap around and let a larger factor through.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", 1280, 720, 2}, {"NVIDIA GeForce RTX 3060", 1280, 720, 3},
      {"AMD Radeon RX 6600", 1280, 720, 3},                {"Some High Performance GPU", 1280, 720, 3},
      {"llvmpipe", 1920, 1080, 2},                        {"NVIDIA GeForce", 1920, 1080, 1},
      {"Discrete adapter", 2560, 1440, 1},                {"llvmpipe", 4000000000u, 4000000000u, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(supersampling_factor(c.adapter, c.w, c.h), c.factor) << c.adapter << " " << c.w;
  EXPECT_EQ(layer_side(3, 1280), 3840u);
  // Three times four billion does not fit in 32 bits, so the side stops at the largest value
  // instead of wrapping to a small one.
  EXPECT_EQ(layer_side(3, 4000000000u), 4294967295u);
}

TEST(CurrentCue, SearchTable) {
  // Where cues overlap, the one that started last wins, and once it ends the search goes back to
  // the earlier one: "short" at 2.2, "long" at 2.7. A start is inclusive and an end exclusive, so
  // 2.5 already gives "long" and 3.0 nothing. The way back is bounded: in the second list 29.0
  // still finds "whole" but 31.0 does not.
  const std::vector<SubtitleCue> overlapping = {{1.0, 3.0, {"long"}}, {2.0, 2.5, {"short"}}};
  const std::vector<SubtitleCue> walk_back = {{0.0, 100.0, {"whole"}}, {10.0, 20.0, {"middle"}}};
  struct Case {
    const std::vector<SubtitleCue>* cues;
    double t;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {&overlapping, 2.2, "short"}, {&overlapping, 2.7, "long"},   {&overlapping, 2.5, "long"},
      {&overlapping, 1.0, "long"},  {&overlapping, 3.0, std::nullopt}, {&overlapping, 0.5, std::nullopt},
      {&walk_back, 31.0, std::nullopt}, {&walk_back, 29.0, "whole"}, {&walk_back, 15.0, "middle"},
  };
  for (const auto& c : cases) {
    auto got = current_cue(*c.cues, c.t);
    if (c.line) {
      ASSERT_TRUE(got) << c.t;
      EXPECT_EQ(got->front(), *c.line) << c.t;
    } else {
      EXPECT_FALSE(got) << c.t;
    }
  }
  subtitles::SubtitleSlot slot;
  EXPECT_FALSE(current_cue(slot, 2.2)) << "still loading";
  // The slot shares a read-only list, and the lookup through it must agree with the direct one
  // above.
  slot.set(subtitles::state::Loaded{std::make_shared<const std::vector<SubtitleCue>>(overlapping)});
  EXPECT_EQ(current_cue(slot, 2.2), std::vector<std::string>{"short"});
}

// The font is a pointer because the drawing function takes one and accepts null for "no font".
class SubtitleLayerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { font_ = new UiFont(std::move(*UiFont::builtin())); }
  static void TearDownTestSuite() { delete font_; }
  static UiFont* font_;
};
UiFont* SubtitleLayerTest::font_ = nullptr;

TEST_F(SubtitleLayerTest, WrapsGreedilyAtWhiteSpace) {
  const float size = 20;
  float word = measure_text(*font_, "word", size);
  float space = measure_text(*font_, " ", size);
  // Room for two words and their blank, not three.
  float room = 2 * word + space + 1;
  // Each given line is wrapped on its own: the single word left over from the first is not joined
  // with the second line. A word wider than the room is kept whole on its own line.
  auto wrapped = wrap_lines(*font_, {"word word word word word", "word", "incomprehensibilities word"}, size, room);
  EXPECT_EQ(wrapped, (std::vector<std::string>{"word word", "word word", "word", "word", "incomprehensibilities",
                                               "word"}));
  // The no-break space and the ideographic space both count as white space here, and a plain blank
  // takes their place within a line.
  EXPECT_EQ(wrap_lines(*font_, {"word\u00A0word\u3000word"}, size, room),
            (std::vector<std::string>{"word word", "word"}));
}

TEST_F(SubtitleLayerTest, OutlinedWhiteTextAtTheBottomOfTheVideoAndCached) {
  // A 640x480 video in a 1280x720 window: the picture sits at (160, 0, 960, 720).
  const DisplayRect rect{160, 0, 960, 720};
  // Width and height are picture pixels, already multiplied by the factor, while the rectangle is
  // in window units.
  const std::uint32_t factor = 2, w = 2560, h = 1440;
  SubtitleLayer layer;
  ASSERT_TRUE(draw_subtitle_layer(font_, {"Hello there"}, w, h, factor, rect, layer));
  ASSERT_EQ(layer.pixels.size(), std::size_t{w} * h * 4);
  std::size_t white = 0, dark = 0;
  std::uint32_t min_x = w, max_x = 0, min_y = h, max_y = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &layer.pixels[4 * (std::size_t{y} * w + x)];
      if (p[3] == 0) continue;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x), min_y = std::min(min_y, y), max_y = std::max(max_y, y);
      // Opaque white is the body of the letters; nearly opaque dark pixels are their outline.
      // Blended edges may count as neither.
      if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) ++white;
      if (p[0] < 40 && p[3] >= 200) ++dark;
    }
  EXPECT_GT(white, 1000u);
  EXPECT_GT(dark, white / 2) << "no outline";
  // Centred on the video, its last line ending just above the video's bottom.
  EXPECT_NEAR((min_x + max_x) / 2.0, (160 + 480) * 2.0, 8);
  const float fs = 39.6f * 2;
  // With a line height of 79.2 the last line starts at (720 - 21.6) * 2 - 79.2 = 1317.6 and ends
  // at 1396.8. The 10 pixels on either side leave room for the outline.
  const float bottom = (720 - 0.03f * 720) * 2 - fs;
  EXPECT_GT(min_y, bottom - 10);
  EXPECT_LT(max_y, bottom + fs + 10);
  EXPECT_LT(max_y, 1440u - 30u);
  // For a look at the picture: KORVEL_TEST_PICTURES names a folder to write it to (raw RGBA).
  if (const char* folder = std::getenv("KORVEL_TEST_PICTURES"))
    std::ofstream(std::string(folder) + "/subtitle-layer-2560x1440.rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(layer.pixels.data()), static_cast<std::streamsize>(layer.pixels.size()));

  // Unchanged cue and window: the picture is kept, not redrawn.
  layer.pixels[0] = 7;
  EXPECT_FALSE(draw_subtitle_layer(font_, {"Hello there"}, w, h, factor, rect, layer));
  // The marked byte lies in the corner, far from the text, so it survives only if the buffer was
  // neither cleared nor repainted.
  EXPECT_EQ(layer.pixels[0], 7);
  // Another cue, size or rectangle: redrawn from clear.
  EXPECT_TRUE(draw_subtitle_layer(font_, {"Hello", "there"}, w, h, factor, rect, layer));
  EXPECT_EQ(layer.pixels[0], 0);
  // Only the rectangle differs from the call before, so it has to be part of the key.
  EXPECT_TRUE(draw_subtitle_layer(font_, {"Hello", "there"}, w, h, factor, {0, 0, 1280, 720}, layer));
  // Without a font the layer is clear and the key is not kept.
  SubtitleLayer fontless;
  // A false return does not mean the pixels are untouched: the buffer is still sized and cleared,
  // so no old cue stays visible.
  EXPECT_FALSE(draw_subtitle_layer(nullptr, {"Hello"}, 100, 100, 1, {0, 0, 100, 100}, fontless));
  EXPECT_EQ(fontless.pixels, std::vector<std::uint8_t>(100 * 100 * 4, 0));
  // With no key kept, a later call that has a font is not mistaken for an unchanged picture.
  EXPECT_TRUE(fontless.key.empty());
}

}  // namespace
}  // namespace korvel_player::native::ui
