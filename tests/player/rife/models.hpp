// The tiny ONNX models the frame-interpolation tests run, written once per test run by
// make_models.py (Debian's python3-onnx), and RGBA frames to feed them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/rife/onnxruntime.hpp"
#include "player/rife/rife.hpp"
#include "tests/support/process.hpp"

namespace korvel_test::models {

inline const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = korvel_test::make_temp_dir("korvel-models-");
    // Debian's interpreter: its python3-onnx is the one installed.
    auto made = korvel_test::run_command(
        {"/usr/bin/python3", korvel_test::source_dir() + "/tests/player/rife/make_models.py", d.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    return d;
  }();
  return dir;
}

inline std::filesystem::path model(const std::string& name) { return folder() / (name + ".onnx"); }

// Tests that run inference start with ASSERT_TRUE(onnxruntime_ready()): without the library they
// stop there with the loader's reason instead of failing further on in ways that say less.
inline ::testing::AssertionResult onnxruntime_ready() {
  auto api = korvel_player::rife::ort::api();
  if (api) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << api.error().full();
}

// A generated model, loaded; a model that does not load ends the test with the reason (an
// exception, which the test framework reports), never with an empty value used further on.
inline korvel_player::rife::RifeModel load(const std::string& name) {
  auto m = korvel_player::rife::load_rife_model_at(model(name));
  if (!m) throw std::runtime_error("model " + name + ": " + m.error());
  return std::move(*m);
}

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
