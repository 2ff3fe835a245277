// Bilinear sampling between the player's RGBA frames and the model's planar float tensors: pixel
// centres at half-integers, each axis clamped to the source. Whole rows at a time in loops the
// compiler vectorises (the taps of an axis are worked out once, each source row is gathered
// once), with the per-pixel formula's own operations in its own order, so the results are the
// same bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvel_player::rife {

// The taps of one axis: for every target index, the two source indices and their weights
// (1 - f and f).
struct Taps {
  std::vector<std::uint32_t> i0, i1;
  std::vector<float> w0, w1;
  void set(std::size_t source, std::uint32_t target);
};

// What a conversion reuses from the last one: taps and rows. One per thread.
struct ConvertScratch {
  Taps xs, ys;
  // Two gathered source rows (each: per channel, the samples at i0 and at i1) and the blended
  // target row, per channel.
  std::vector<float> gathered, blended;
  std::vector<std::uint32_t> pixels, packed;
  std::int64_t rows[2] = {-1, -1};
  int next_slot = 0;
};

// Bilinear resize of all four channels; a plain copy when the size is the same.
std::vector<std::uint8_t> resize_rgba(std::span<const std::uint8_t> source, std::uint32_t sw, std::uint32_t sh,
                                      std::uint32_t tw, std::uint32_t th);

// The model's input from two sw × sh RGBA frames: both resized to tw × th (as resize_rgba does)
// and laid out as six planes, red, green, blue of `a`, then of `b`, each byte times 1/255.
// `out` holds 6 × tw × th values.
void frames_to_tensor(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint32_t sw,
                      std::uint32_t sh, std::uint32_t tw, std::uint32_t th, std::span<float> out,
                      ConvertScratch& scratch);

// Fills a tw × th RGBA frame from the top-left rw × rh region of the first three planes of a
// W-wide, H-high output (values clamped to 0..1, alpha 255). Nothing is written without a region.
void tensor_to_rgba(std::span<const float> values, std::size_t W, std::size_t H, std::size_t rw, std::size_t rh,
                    std::uint32_t tw, std::uint32_t th, std::span<std::uint8_t> target, ConvertScratch& scratch);

}  // namespace korvel_player::rife
