/*
 * Turns UTF-8 text into blended pixels with FreeType, and measures it without drawing. Both paths
 * decode with for_each_char and take advances from glyph_of, so a line ends where measure_text
 * said it would, up to rounding. draw_line moves the pen along the baseline, draw_glyph rasterises
 * an outline into the face's shared coverage buffer, and blend puts that coverage into the image.
 * Glyphs are loaded in font units and scaled here, so no size is ever set on the face and one
 * UiFont serves all sizes.
 */
#include "player/native/ui/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_BITMAP_H

namespace korvel_player::native::ui {

// Drawing changes the coverage buffer and FreeType's glyph slot even through a const UiFont, so
// two threads must not use the same font at once.
struct UiFont::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<std::uint8_t> coverage;  // one glyph's coverage, reused

  ~Face() {
    // The face belongs to the library and has to go first. The null checks cover a font whose
    // loading stopped halfway.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

// The characters of a UTF-8 line; an ill-formed sequence reads as U+FFFD.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // The length is checked before any continuation byte is read, so a sequence cut off at the end
    // does not read past s.
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok) {
      f(U'\uFFFD');
      // Only one byte is skipped, so decoding picks up again at the next valid character. A line
      // ending in the two bytes E2 82 gives U+FFFD twice.
      ++i;
      continue;
    }
    f(c);
    i += len;
  }
}

struct Glyph {
  FT_UInt id;
  double advance;  // pixels
};

Glyph glyph_of(FT_Face face, char32_t c, double k) {
  // A character the face lacks gets index 0, the face's missing-glyph shape, and still takes up
  // its width. Advances are in font units until multiplied by k; there is no kerning.
  FT_UInt id = FT_Get_Char_Index(face, c);
  FT_Fixed advance = 0;
  if (FT_Get_Advance(face, id, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
  return {id, static_cast<double>(advance) * k};
}

double scale_of(const UiFont& font, double size) {
  // The size means the height from ascender to descender, and the descender is normally negative.
  // With 1900 and −500, the span is 2400 and size 24 gives 0.01 pixels per unit. A span of 0 or
  // less gives scale 0, hence zero widths.
  int span = font.ascender() - font.descender();
  return span > 0 ? size / span : 0.0;
}

void blend(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height, long x, long y,
           std::uint8_t gray, Rgba colour) {
  // Glyph boxes may stick out of the image, and this is where they are clipped.
  if (x < 0 || y < 0 || x >= static_cast<long>(width) || y >= static_cast<long>(height)) return;
  // Coverage scales the colour's own alpha: alpha 235 at gray 128 gives 118.
  long a = std::lround(colour[3] * (gray / 255.0));
  a = std::clamp(a, 0L, 255L);
  if (a == 0) return;
  std::size_t at = 4 * (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x));
  if (at + 4 > length) return;
  std::uint8_t* p = image + at;
  if (a == 255) {
    p[0] = colour[0];
    p[1] = colour[1];
    p[2] = colour[2];
    p[3] = 255;
    return;
  }
  for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>((colour[ch] * a + p[ch] * (255 - a)) / 255);
  p[3] = static_cast<std::uint8_t>(std::min<long>(255, a + p[3] * (255 - a) / 255));
}

// Outlines one glyph at scale k with its origin at (pen, baseline) and blends its coverage.
void draw_glyph(UiFont::Face& f, FT_UInt id, double k, double pen, double baseline, std::uint8_t* image,
                std::size_t length, std::uint32_t width, std::uint32_t height, Rgba colour) {
  if (FT_Load_Glyph(f.face, id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  FT_GlyphSlot slot = f.face->glyph;
  // A space has no points; the caller still advances the pen.
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return;
  FT_Outline& outline = slot->outline;
  // Font units to 26.6 pixels with y up: the image's y = baseline - glyph y.
  double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
  // The box is taken over all points, control points included. Curves stay within the hull of
  // their control points, so the box holds the whole glyph.
  for (int i = 0; i < outline.n_points; ++i) {
    double x = pen + outline.points[i].x * k;
    double y = baseline - outline.points[i].y * k;  // image rows, down
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  long left = static_cast<long>(std::floor(min_x));
  long right = static_cast<long>(std::ceil(max_x));
  long top = static_cast<long>(std::floor(min_y));
  long bottom = static_cast<long>(std::ceil(max_y));
  if (right <= left || bottom <= top) return;
  // Nothing of the box inside the image: skip the rasterising.
  if (right <= 0 || bottom <= 0 || left >= static_cast<long>(width) || top >= static_cast<long>(height)) return;
  const long box_w = right - left;
  const long box_h = bottom - top;
  // Limits the coverage buffer to 16384 pixels a side; a larger glyph is left out.
  if (box_w > 1 << 14 || box_h > 1 << 14) return;
  // The outline is rewritten in place, which is fine because the next load refills the slot. The
  // fractional pen position survives in the 1/64 pixel units. With baseline 20 and box bottom 22,
  // a point 10 pixels above the baseline lands 12 above the box's bottom.
  for (int i = 0; i < outline.n_points; ++i) {
    double x = pen + outline.points[i].x * k - left;
    double y = bottom - (baseline - outline.points[i].y * k);  // up from the box's bottom
    outline.points[i].x = static_cast<FT_Pos>(std::lround(x * 64));
    outline.points[i].y = static_cast<FT_Pos>(std::lround(y * 64));
  }
  // Must be cleared each time: the buffer still holds the previous glyph, and FreeType draws into
  // the bitmap without wiping it.
  f.coverage.assign(static_cast<std::size_t>(box_w * box_h), 0);
  FT_Bitmap bitmap;
  FT_Bitmap_Init(&bitmap);
  bitmap.rows = static_cast<unsigned>(box_h);
  bitmap.width = static_cast<unsigned>(box_w);
  bitmap.pitch = static_cast<int>(box_w);  // positive: the first row is the top one
  bitmap.buffer = f.coverage.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(f.library, &outline, &bitmap) != 0) return;
  for (long row = 0; row < box_h; ++row)
    for (long col = 0; col < box_w; ++col) {
      std::uint8_t gray = f.coverage[static_cast<std::size_t>(row * box_w + col)];
      if (gray) blend(image, length, width, height, left + col, top + row, gray, colour);
    }
}

// Lays out and draws the line; returns the pen's end in pixels.
double draw_line(const UiFont& font, std::uint8_t* image, std::size_t length, std::uint32_t width,
                 std::uint32_t height, std::string_view text, double x, double y, double size, Rgba colour) {
  auto& f = font.face();
  double k = scale_of(font, size);
  // y is the top of the line, so the baseline sits one scaled ascender below it.
  double baseline = y + font.ascender() * k;
  double pen = x;
  for_each_char(text, [&](char32_t c) {
    Glyph g = glyph_of(f.face, c, k);
    // Without an image or with alpha 0 the pen still advances, so the returned end stays correct.
    if (image && colour[3] != 0) draw_glyph(f, g.id, k, pen, baseline, image, length, width, height, colour);
    pen += g.advance;
  });
  return pen;
}

}  // namespace

// The special members are defined here because Face is complete only in this file. A moved-from
// font holds no face and must not be measured or drawn with.
UiFont::UiFont(std::unique_ptr<Face> face) : face_(std::move(face)) {}
UiFont::UiFont(UiFont&&) noexcept = default;
UiFont& UiFont::operator=(UiFont&&) noexcept = default;
UiFont::~UiFont() = default;

int UiFont::ascender() const { return face_->face->ascender; }
int UiFont::descender() const { return face_->face->descender; }

korvel_core::Result<UiFont> UiFont::from_bytes(std::span<const std::uint8_t> bytes) {
  auto face = std::make_unique<Face>();
  if (FT_Init_FreeType(&face->library) != 0) return korvel_core::fail("ui font: FreeType did not start");
  // FreeType reads from this memory for as long as the face lives and makes no copy, so the bytes
  // must outlive the font. The built-in ones are part of the program image.
  FT_Error rc = FT_New_Memory_Face(face->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face->face);
  if (rc != 0) return korvel_core::failf("ui font: the face does not parse (FreeType error {})", rc);
  return UiFont(std::move(face));
}

korvel_core::Result<UiFont> UiFont::builtin() { return from_bytes(builtin_font_bytes()); }

float measure_text(const UiFont& font, std::string_view text, float size) {
  auto& f = font.face();
  double k = scale_of(font, size);
  double width = 0;
  for_each_char(text, [&](char32_t c) { width += glyph_of(f.face, c, k).advance; });
  return static_cast<float>(width);
}

void draw_text(const UiFont& font, std::uint8_t* image, std::size_t length, std::uint32_t width,
               std::uint32_t height, std::string_view text, float x, float y, float size, Rgba colour) {
  draw_line(font, image, length, width, height, text, x, y, size, colour);
}

std::int32_t draw_text_scaled(const UiFont& font, std::uint8_t* image, std::size_t length, std::uint32_t width,
                              std::uint32_t height, std::string_view text, std::int32_t x, std::int32_t y,
                              float size, std::uint32_t scale, Rgba colour) {
  // The same float arithmetic as draw_text at the scaled position and size.
  float sx = static_cast<float>(x) * static_cast<float>(scale);
  float sy = static_cast<float>(y) * static_cast<float>(scale);
  float ss = size * static_cast<float>(scale);
  double pen_end = draw_line(font, image, length, width, height, text, sx, sy, ss, colour);
  // Converts the pen's end back to layout units and returns the width from x. At scale 2 and x 10,
  // a pen ending at 85 gives 42.5 − 10 = 32.5, rounded to 33. Scale 0 leads to 0 / 0, which the
  // NaN test turns into 0.
  double units = std::round(pen_end / scale - x);
  if (std::isnan(units)) return 0;
  if (units >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (units <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(units);
}

}  // namespace korvel_player::native::ui
