/*
 * Measures and draws text with the built-in font into plain RGBA byte buffers and checks the
 * result. One font is loaded before the first test and shared by the whole suite through a static
 * pointer, while images are built anew inside the tests. Expected values come from font units,
 * blends worked out by hand or a second way of drawing the same text, so there are no reference
 * pictures to keep.
 */
#include "player/native/ui/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvel_player::native::ui {
namespace {

class Text : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = UiFont::builtin();
    // A failed load returns here with font_ still null, which the delete in TearDownTestSuite
    // accepts.
    ASSERT_TRUE(loaded) << loaded.error().full();
    // The font is moved out of the local result, which dies with this function; font_ owns it
    // until TearDownTestSuite.
    font_ = new UiFont(std::move(*loaded));
  }
  static void TearDownTestSuite() { delete font_; }

  struct Image {
    std::uint32_t width, height;
    std::vector<std::uint8_t> bytes;
    Image(std::uint32_t w, std::uint32_t h, Rgba fill = {0, 0, 0, 0}) : width(w), height(h), bytes(std::size_t{w} * h * 4) {
      for (std::size_t i = 0; i < bytes.size(); i += 4) std::copy(fill.begin(), fill.end(), bytes.begin() + i);
    }
    // Points at the pixel's four bytes, so [3] is its alpha. Widening y first keeps the product
    // from wrapping at 32 bits.
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &bytes[4 * (std::size_t{y} * width + x)]; }
    // Counts pixels that differ from the background in at least one byte; one painted in exactly
    // the background's value is not counted.
    std::size_t touched(Rgba background = {0, 0, 0, 0}) const {
      std::size_t n = 0;
      for (std::size_t i = 0; i < bytes.size(); i += 4)
        if (!std::equal(background.begin(), background.end(), bytes.begin() + i)) ++n;
      return n;
    }
  };

  void draw(Image& image, std::string_view text, float x, float y, float size, Rgba colour) {
    draw_text(*font_, image.bytes.data(), image.bytes.size(), image.width, image.height, text, x, y, size, colour);
  }

  static UiFont* font_;
};
UiFont* Text::font_ = nullptr;

TEST_F(Text, TheBuiltInFace) {
  // These numbers pin one particular font: exchanging it means updating them and the advance of
  // "H" in the next test.
  EXPECT_EQ(builtin_font_bytes().size(), 759720u);
  EXPECT_EQ(font_->ascender(), 1901);
  EXPECT_EQ(font_->descender(), -483);
  EXPECT_FALSE(UiFont::from_bytes(std::vector<std::uint8_t>(100, 7)));
}

TEST_F(Text, MeasuresAdvancesAtTheLineBoxSize) {
  // "H" advances 1540 font units; at size 2384 px (ascender minus descender) one unit is one pixel.
  EXPECT_FLOAT_EQ(measure_text(*font_, "H", 2384), 1540);
  EXPECT_FLOAT_EQ(measure_text(*font_, "", 20), 0);
  EXPECT_FLOAT_EQ(measure_text(*font_, "HH", 11), 2 * measure_text(*font_, "H", 11));
  // No kerning: "AV" is the sum of its letters.
  EXPECT_FLOAT_EQ(measure_text(*font_, "AV", 30), measure_text(*font_, "A", 30) + measure_text(*font_, "V", 30));
  // A character the face lacks is glyph 0 with glyph 0's advance.
  EXPECT_FLOAT_EQ(measure_text(*font_, "\U0001F600", 30), measure_text(*font_, "\U0001F601", 30));
  // The comparison above would also hold if both widths were 0, so glyph 0 must have a real
  // advance.
  EXPECT_GT(measure_text(*font_, "\U0001F600", 30), 0);
  EXPECT_GT(measure_text(*font_, "Привет", 20), 0);
}

TEST_F(Text, DrawsInsideTheLineBoxAndClips) {
  Image image(120, 40);
  draw(image, "Hello", 10, 5, 24, {255, 255, 255, 255});
  // Without this the loop below could pass on a blank image, having checked no pixel.
  ASSERT_GT(image.touched(), 100u);
  float advance = measure_text(*font_, "Hello", 24);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x)
      if (image.at(x, y)[3] != 0) {
        EXPECT_GE(x, 10u);
        EXPECT_LE(x, static_cast<std::uint32_t>(10 + advance + 1));
        EXPECT_GE(y, 5u);
        EXPECT_LT(y, 5u + 24u);
      }
  // Text starting left of and above the image draws only its visible part, and nothing goes
  // past a buffer shorter than width × height × 4.
  Image clipped(30, 10);
  draw(clipped, "WWWW", -12, -8, 24, {255, 0, 0, 255});
  EXPECT_GT(clipped.touched(), 0u);
  // 1594 bytes hold 398 whole pixels and two bytes of the next. The last byte belongs to that cut
  // pixel and must stay 0.
  std::vector<std::uint8_t> shorter(20 * 20 * 4 - 6, 0);
  draw_text(*font_, shorter.data(), shorter.size(), 20, 20, "WWW", 0, 0, 40, {255, 255, 255, 255});
  EXPECT_EQ(shorter[shorter.size() - 1], 0);
  Image empty(10, 10);
  draw(empty, "", 0, 0, 10, {255, 255, 255, 255});
  draw(empty, "   ", 0, 0, 10, {255, 255, 255, 255});
  EXPECT_EQ(empty.touched(), 0u);
}

TEST_F(Text, BlendsStraightAlpha) {
  // A full block covers its pixels entirely; its middle shows the blend rules.
  const char* block = "\u2588";
  struct Case {
    const char* name;
    Rgba background;
    Rgba colour;
    Rgba expected;
  };
  // Worked values: over transparent black, 200 * 128 / 255 is 100 and alpha stays 128. Over opaque
  // blue, red gives 255 * 128 / 255 = 128, blue keeps 255 * 127 / 255 = 127, and alpha stays 255.
  const Case cases[] = {
      {"half_alpha_over_transparent", {0, 0, 0, 0}, {200, 100, 50, 128}, {100, 50, 25, 128}},
      {"half_alpha_over_opaque", {0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 127, 255}},
      {"opaque_replaces", {9, 9, 9, 9}, {1, 2, 3, 255}, {1, 2, 3, 255}},
      {"transparent_leaves", {9, 9, 9, 9}, {1, 2, 3, 0}, {9, 9, 9, 9}},
  };
  for (const auto& c : cases) {
    Image image(40, 40, c.background);
    draw(image, block, 5, 5, 30, c.colour);
    const std::uint8_t* p = image.at(12, 18);
    EXPECT_EQ(Rgba({p[0], p[1], p[2], p[3]}), c.expected) << c.name;
  }
}

TEST_F(Text, ScaledEqualsDoubled) {
  for (std::uint32_t scale : {1u, 2u, 3u}) {
    Image scaled(200 * scale, 30 * scale);
    Image direct(200 * scale, 30 * scale);
    std::int32_t width = draw_text_scaled(*font_, scaled.bytes.data(), scaled.bytes.size(), scaled.width,
                                          scaled.height, "Play 12:34", 7, 3, 13.5f, scale, {255, 255, 255, 230});
    draw(direct, "Play 12:34", 7.0f * scale, 3.0f * scale, 13.5f * scale, {255, 255, 255, 230});
    // Whole buffers are compared, so position and size must be scaled before the glyphs are drawn;
    // enlarging a finished picture would give other bytes.
    EXPECT_EQ(scaled.bytes, direct.bytes) << "scale " << scale;
    // The width comes back in unscaled units: at scale 2 the text is measured at 27 px, halved,
    // and only then rounded.
    EXPECT_EQ(width, static_cast<std::int32_t>(std::lround(measure_text(*font_, "Play 12:34", 13.5f * scale) / scale)));
  }
  Image image(10, 10);
  EXPECT_EQ(draw_text_scaled(*font_, image.bytes.data(), image.bytes.size(), 10, 10, "", 3, 3, 12, 2, {1, 1, 1, 255}), 0);
}

}  // namespace
}  // namespace korvel_player::native::ui
