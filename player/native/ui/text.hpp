// Interface text drawn on the CPU into 8-bit RGBA images with the built-in DejaVu Sans: one line
// at a time, no fallback font, no shaping, no kerning, each glyph outlined and rasterised anew.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace korvel_player::native::ui {

// R, G, B, A, straight alpha.
using Rgba = std::array<std::uint8_t, 4>;

// The parsed face. Not for use from two threads at once.
class UiFont {
 public:
  // The built-in face; an error when its bytes do not parse.
  static korvel_core::Result<UiFont> builtin();
  static korvel_core::Result<UiFont> from_bytes(std::span<const std::uint8_t> bytes);

  UiFont(UiFont&&) noexcept;
  UiFont& operator=(UiFont&&) noexcept;
  ~UiFont();

  int ascender() const;   // font units: 1901 for the built-in face
  int descender() const;  // -483

  struct Face;
  Face& face() const { return *face_; }

 private:
  explicit UiFont(std::unique_ptr<Face> face);
  std::unique_ptr<Face> face_;
};

// The bytes of the built-in DejaVu Sans, embedded by the build.
std::span<const std::uint8_t> builtin_font_bytes();

// The advance width of the line in pixels; `size` is the distance from the descender line to the
// ascender line in pixels.
float measure_text(const UiFont& font, std::string_view text, float size);

// Draws the line with its line box's top-left corner at (x, y) into `image` (RGBA rows of
// `width` pixels, `length` bytes), blending `colour` by coverage; pixels outside are skipped.
void draw_text(const UiFont& font, std::uint8_t* image, std::size_t length, std::uint32_t width,
               std::uint32_t height, std::string_view text, float x, float y, float size, Rgba colour);

// As draw_text at (x × scale, y × scale) with size × scale; returns the advance in unscaled units.
std::int32_t draw_text_scaled(const UiFont& font, std::uint8_t* image, std::size_t length, std::uint32_t width,
                              std::uint32_t height, std::string_view text, std::int32_t x, std::int32_t y,
                              float size, std::uint32_t scale, Rgba colour);

}  // namespace korvel_player::native::ui
