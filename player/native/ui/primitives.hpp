// The drawing primitives of the on-screen controls: rounded rectangles filled and outlined, plain
// rectangles and full-width vertical alpha gradients, all in layout units converted to image
// pixels by the supersampling factor, with hard edges; and the title-shortening helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel_player::native::ui {

// A layout value in image pixels: round(v × scale) half away from zero, saturated, NaN as 0.
std::int32_t to_pixels(double v, float scale);

// Colours: bytes R, G, B, A from the least significant; straight alpha.
void fill_rounded_rect(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height,
                       std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t radius, float scale,
                       std::uint32_t colour);
// A ring one image pixel wide of the same shape.
void stroke_rounded_rect(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height,
                         std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t radius,
                         float scale, std::uint32_t colour);
void fill_rect(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height, std::int32_t x,
               std::int32_t y, std::int32_t w, std::int32_t h, float scale, std::uint32_t colour);
// Rows y0 up to y1 across the whole width, alpha going from `alpha0` to `alpha1`; the colour's
// own alpha is not used.
void fill_vertical_gradient(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height,
                            std::int32_t y0, std::int32_t y1, std::uint8_t alpha0, std::uint8_t alpha1, float scale,
                            std::uint32_t colour);

// The text when it has fewer than n characters, else its first n − 1 characters and "...".
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace korvel_player::native::ui
