// The tiny ONNX models the frame-interpolation tests run, written once per test run by
// make_models.py (Debian's python3-onnx), and RGBA frames to feed them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace korvel_test::models {

inline const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = korvel_test::make_temp_dir("korvel-models-");
    // Debian's interpreter: its python3-onnx is the one installed.
    auto made = korvel_test::run_command(
        {"/usr/bin/python3", korvel_test::source_dir() + "/tests/player/framegen/make_models.py", d.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    return d;
  }();
  return dir;
}

inline std::filesystem::path model(const std::string& name) { return folder() / (name + ".onnx"); }

// A frame of one colour.
inline std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                       std::uint8_t b) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    out[i] = r;
    out[i + 1] = g;
    out[i + 2] = b;
    out[i + 3] = 7;  // never read by the network
  }
  return out;
}

}  // namespace korvel_test::models
