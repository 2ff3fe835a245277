// Test helpers for the GPU layer: a private Xvfb display, a headless device, pixel checks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "player/gpu/device.hpp"
#include "tests/support/process.hpp"

namespace korvel_test::gpu {

// An Xvfb server of our own (1280x720, 24 bits) with DISPLAY pointing at it for this process.
class Xvfb {
 public:
  static Xvfb& shared() {
    static Xvfb server;
    return server;
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  Xvfb() {
    process_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"}, {}, {}});
    for (int i = 0; i < 200 && process_->out().find('\n') == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::string out = process_->out();
    auto end = out.find('\n');
    if (end == std::string::npos) return;
    display_ = ":" + out.substr(0, end);
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

// Without a display, Mesa's EGL must not look for one.
inline void prefer_surfaceless_egl() {
  if (!std::getenv("DISPLAY")) ::setenv("EGL_PLATFORM", "surfaceless", 0);
}

struct Rgba {
  int r, g, b, a;
};

inline Rgba pixel_at(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y,
                     std::uint32_t channels = 4) {
  std::size_t i = (std::size_t{y} * width + x) * channels;
  return {pixels[i], pixels[i + 1], pixels[i + 2], channels == 4 ? pixels[i + 3] : 255};
}

inline ::testing::AssertionResult near_colour(Rgba got, Rgba want, int tolerance = 3) {
  auto close = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
  if (close(got.r, want.r) && close(got.g, want.g) && close(got.b, want.b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << "), want (" << want.r
                                       << "," << want.g << "," << want.b << ")";
}

// A w x h RGBA picture filled by `colour_of(x, y)`.
template <class F>
std::vector<std::uint8_t> make_picture(std::uint32_t w, std::uint32_t h, F colour_of) {
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      Rgba c = colour_of(x, y);
      std::size_t i = (std::size_t{y} * w + x) * 4;
      pixels[i] = static_cast<std::uint8_t>(c.r);
      pixels[i + 1] = static_cast<std::uint8_t>(c.g);
      pixels[i + 2] = static_cast<std::uint8_t>(c.b);
      pixels[i + 3] = static_cast<std::uint8_t>(c.a);
    }
  return pixels;
}

}  // namespace korvel_test::gpu
