// Real inference on generated models: the blend values, the order of frames, planes, rows and
// columns, the timestep input, the output shapes and their errors; the inference size, the cap
// and its adaptation; finding and loading models.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "player/rife/rife.hpp"
#include "player/rife/rife_worker.hpp"
#include "tests/player/rife/models.hpp"

namespace korvel_player::rife {
namespace {

namespace fs = std::filesystem;
using korvel_test::models::model;
using korvel_test::models::solid;

using korvel_test::models::load;
using korvel_test::models::onnxruntime_ready;

// Repeats the mix in double precision on values scaled to 0..1, then rounds by adding 0.5 before
// the cast cuts the fraction. For 51 and 255 at 0.25, 0.2 * 0.75 + 0.25 is 0.4, and 102.5 becomes
// 102.
std::uint8_t blend(double a, double b, double t) {
  double v = (a / 255.0) * (1 - t) + (b / 255.0) * t;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);
}

// The cap is shared by the whole process, so a test that writes it declares one of these first.
// The destructor puts the old value back even when a failed ASSERT returns early.
struct CapReset {
  std::uint64_t saved = inference_cap.load();
  ~CapReset() { inference_cap = saved; }
};

TEST(RifeInference, TheBlendModelMixesTheFramesByTheTimestep) {
  ASSERT_TRUE(onnxruntime_ready());
  for (const char* name : {"blend", "blend_named"}) {
    SCOPED_TRACE(name);
    RifeModel m = load(name);
    ASSERT_TRUE(m.timestep_name);
    auto a = solid(8, 6, 51, 102, 204);
    auto b = solid(8, 6, 255, 0, 102);
    for (float t : {0.25f, 0.5f, 0.0f, 1.0f}) {
      SCOPED_TRACE(t);
      auto out = run_rife(m, a, b, 8, 6, t);
      ASSERT_TRUE(out) << out.error();
      ASSERT_EQ(out->size(), 8u * 6 * 4);
      // For these colours the clamped ends round to the same bytes as 0 and 1: red at 0.001 is
      // 51.204, still 51.
      double used = std::clamp(t, 0.001f, 0.999f);  // the ends are never asked for exactly
      for (std::size_t i = 0; i < out->size(); i += 4) {
        ASSERT_EQ((*out)[i], blend(51, 255, used)) << i;
        ASSERT_EQ((*out)[i + 1], blend(102, 0, used)) << i;
        ASSERT_EQ((*out)[i + 2], blend(204, 102, used)) << i;
        // The input alpha is 7, so 255 here shows that the output's alpha is set and not carried
        // over.
        ASSERT_EQ((*out)[i + 3], 255) << i;
      }
    }
  }
}

TEST(RifeInference, PlanesRowsAndColumnsKeepTheirPlaces) {
  ASSERT_TRUE(onnxruntime_ready());
  // One input, no timestep: the output is the second frame's planes.
  RifeModel m = load("second");
  EXPECT_FALSE(m.timestep_name);
  const std::uint32_t w = 10, h = 6;
  // The first frame is all black, so a value taken from it by mistake would stand out against the
  // second frame's gradients.
  std::vector<std::uint8_t> a = solid(w, h, 0, 0, 0), b(w * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &b[(y * w + x) * 4];
      // Red follows the column, green the row and blue both, so swapped planes or axes change the
      // bytes. The largest red is 225, the largest green 200 and the smallest blue 105, so no cast
      // wraps.
      p[0] = static_cast<std::uint8_t>(x * 25);
      p[1] = static_cast<std::uint8_t>(y * 40);
      p[2] = static_cast<std::uint8_t>(200 - x * 10 - y);
      p[3] = 0;
    }
  auto out = run_rife(m, a, b, w, h, 0.5f);
  ASSERT_TRUE(out) << out.error();
  // 10x6 is below the smallest effective cap of 128, so nothing is resized and the bytes must
  // match exactly.
  for (std::size_t i = 0; i < out->size(); i += 4) {
    ASSERT_EQ((*out)[i], b[i]) << i;
    ASSERT_EQ((*out)[i + 1], b[i + 1]) << i;
    ASSERT_EQ((*out)[i + 2], b[i + 2]) << i;
    ASSERT_EQ((*out)[i + 3], 255) << i;
  }
}

TEST(RifeInference, ShrunkForInferenceAndStretchedBack) {
  ASSERT_TRUE(onnxruntime_ready());
  CapReset reset;
  inference_cap = 128;
  RifeModel m = load("blend");
  // 1000 x 4 under a cap of 128 is inferred at 128 x 2 and comes back at full size.
  auto out = run_rife(m, solid(1000, 4, 200, 100, 0), solid(1000, 4, 0, 100, 200), 1000, 4, 0.5f);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 1000u * 4 * 4);
  for (std::size_t i = 0; i < out->size(); i += 4) {
    // Each frame is one colour, so shrinking and stretching cannot alter it and every pixel must
    // hold the plain mix, 100.
    ASSERT_EQ((*out)[i], blend(200, 0, 0.5)) << i;
    ASSERT_EQ((*out)[i + 2], blend(0, 200, 0.5)) << i;
  }
  // An output two rows short covers the whole frame, stretched.
  inference_cap = 0;
  RifeModel cropped = load("cropped");
  out = run_rife(cropped, solid(8, 6, 10, 20, 30), solid(8, 6, 10, 20, 30), 8, 6, 0.3f);
  ASSERT_TRUE(out) << out.error();
  for (std::size_t i = 0; i < out->size(); i += 4) ASSERT_EQ((*out)[i + 2], 30) << "pixel " << i / 4;
}

TEST(RifeInference, WrongFramesAndOutputsAreErrors) {
  ASSERT_TRUE(onnxruntime_ready());
  RifeModel m = load("blend");
  auto good = solid(8, 6, 1, 2, 3);
  auto short_frame = solid(8, 5, 1, 2, 3);
  // An 8x5 frame has 160 bytes where 8x6 needs 192. Each position is tried in turn, as both frames
  // have their length checked.
  auto out = run_rife(m, short_frame, good, 8, 6, 0.5f);
  EXPECT_EQ(out.error(), "размер кадра 160 != 8*6*4");
  out = run_rife(m, good, short_frame, 8, 6, 0.5f);
  EXPECT_EQ(out.error(), "размер кадра 160 != 8*6*4");

  RifeModel rank3 = load("rank3");
  out = run_rife(rank3, good, good, 8, 6, 0.5f);
  EXPECT_EQ(out.error(), "unexpected output shape [3, 6, 8]");

  // Four dimensions but a height of zero: there is no row to stretch, so the run must end in an
  // error.
  RifeModel empty = load("empty");
  out = run_rife(empty, good, good, 8, 6, 0.5f);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "выход [1, 3, 0, 8]: пустой кадр");
}

TEST(RifeInference, TheInferenceSize) {
  struct Case {
    std::uint32_t w, h;
    std::uint64_t cap;
    std::uint32_t iw, ih;
  };
  // The longer side is brought down to the cap and the other follows the ratio: 1920x1080 at 448
  // gives 252. The plain ratio would give 189 for 1080x1920 at 336 and 0.512 for 1000x4 at 128,
  // where 188 and 2 are expected. Sizes within the cap stay as they are, odd sides included.
  const Case cases[] = {
      {1920, 1080, 448, 448, 252}, {1280, 720, 448, 448, 252}, {448, 200, 448, 448, 200},
      {301, 201, 448, 301, 201},   {1000, 4, 128, 128, 2},     {1080, 1920, 336, 188, 336},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inference_size(c.w, c.h, c.cap), std::pair(c.iw, c.ih)) << c.w << "x" << c.h << " cap " << c.cap;
  }
}

TEST(RifeInference, TheCapAdaptsToTheMeasuredTime) {
  CapReset reset;
  inference_cap = 0;
  std::vector<std::uint64_t> down;
  for (int i = 0; i < 7; ++i) {
    adapt_inference_cap(100, 41);
    down.push_back(effective_inference_cap());
  }
  // Each slow run takes the cap to three quarters, fraction dropped, starting from the 448 that a
  // stored 0 stands for: 189 gives 141, then 105 is raised to the floor of 128.
  EXPECT_EQ(down, (std::vector<std::uint64_t>{336, 252, 189, 141, 128, 128, 128}));
  std::vector<std::uint64_t> up;
  for (int i = 0; i < 7; ++i) {
    adapt_inference_cap(1, 41);
    up.push_back(effective_inference_cap());
  }
  // Each fast run adds a quarter, fraction dropped: 250 gives 312, 390 would give 487 and stops at
  // 448.
  EXPECT_EQ(up, (std::vector<std::uint64_t>{160, 200, 250, 312, 390, 448, 448}));
  inference_cap = 448;
  // 40 ms still fits the budget of 41, yet it is above three quarters of it (30.75), so the cap
  // goes down before frames run late.
  adapt_inference_cap(40, 41);
  EXPECT_EQ(inference_cap.load(), 336u);
  inference_cap = 420;
  adapt_inference_cap(5, 41);  // 448 is only 28 above
  EXPECT_EQ(inference_cap.load(), 420u);
  // With a zero budget there is nothing to compare the time with, so the cap stays.
  adapt_inference_cap(1000, 0);
  EXPECT_EQ(inference_cap.load(), 420u);
  adapt_inference_cap(20, 41);  // between a third and three quarters: kept
  EXPECT_EQ(inference_cap.load(), 420u);
}

TEST(RifeInference, TheDimensionVariable) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> read;
  };
  // The whole string must be a number, with a leading plus allowed and spaces refused. The largest
  // 64-bit value is read, and one more gives no value instead of wrapping round.
  const Case cases[] = {
      {"300", 300}, {"+300", 300}, {" 300", {}}, {"300 ", {}}, {"-1", {}}, {"abc", {}}, {"", {}},
      {"18446744073709551615", 18446744073709551615u}, {"18446744073709551616", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_fg_dim(c.value), c.read) << c.value;
  EXPECT_EQ(read_fg_dim(nullptr), std::nullopt);
  CapReset reset;
  struct Effective {
    std::uint64_t stored, effective;
  };
  // A stored 0 selects the default of 448, while other small values are raised to 128.
  for (auto [stored, effective] : {Effective{0, 448}, {100, 128}, {1, 128}, {300, 300}, {448, 448}}) {
    inference_cap = stored;
    EXPECT_EQ(effective_inference_cap(), effective) << stored;
  }
}

TEST(RifeModels, FoundByNameInTheModelsFolder) {
  fs::path data = korvel_test::make_temp_dir();
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  fs::path dir = data / "korvel" / "models";
  EXPECT_EQ(models_dir(), dir);
  EXPECT_FALSE(find_rife_models());
  EXPECT_EQ(model_status_text(), "RIFE: нет моделей — скачайте (.onnx в " + dir.string() + ")");
  auto loaded = load_rife_model();
  EXPECT_EQ(loaded.error(), "нет весов RIFE: положите .onnx в " + dir.string());
  fs::create_directories(dir);
  // Each name lacks either "rife" or a final ".onnx", so none may be picked up.
  for (const char* other : {"rife.onnx.bak", "model.onnx", ".onnx", "rife", "rifeonnx"}) std::ofstream(dir / other) << "x";
  EXPECT_FALSE(find_rife_models());
  for (const char* name : {"RIFE_v4.ONNX", "x-Rife.onnx"}) {
    fs::path file = dir / name;
    // The lookup goes by name alone, so the status reports a model even though loading this file
    // fails.
    std::ofstream(file) << "not a model";
    EXPECT_EQ(find_rife_models(), file);
    EXPECT_EQ(model_status_text(), "RIFE: модель найдена");
    loaded = load_rife_model();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("не удалось загрузить " + file.string() + ": ")) << loaded.error();
    // Removed so that the next round can only find its own file.
    fs::remove(file);
  }
  unsetenv("XDG_DATA_HOME");
}

TEST(RifeModels, TheFolderWithoutTheDataVariable) {
  fs::path home = korvel_test::make_temp_dir();
  // Copied into a string at once, because setenv may invalidate the pointer getenv returned.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(models_dir(), home / ".local" / "share" / "korvel" / "models");
  setenv("HOME", saved_home.c_str(), 1);
}

TEST(RifeResize, BilinearWithHalfPixelCentres) {
  std::vector<std::uint8_t> row = {0, 0, 0, 0, 255, 255, 255, 255};  // two pixels, black and white
  auto wide = resize_rgba(row, 2, 1, 4, 1);
  std::vector<std::uint8_t> reds;
  for (std::size_t i = 0; i < wide.size(); i += 4) reds.push_back(wide[i]);
  // The four centres fall at -0.25, 0.25, 0.75 and 1.25 in the source. The outer two are clamped
  // to the edge pixels, and the inner ones give 63.75 and 191.25, rounded to 64 and 191.
  EXPECT_EQ(reds, (std::vector<std::uint8_t>{0, 64, 191, 255}));
  EXPECT_EQ(wide[7], 64);  // alpha is resized as well
  EXPECT_EQ(resize_rgba(row, 2, 1, 2, 1), row);
  auto one = resize_rgba(row, 2, 1, 1, 1);
  // The single centre lies halfway between the two pixels: 127.5 rounds up to 128.
  EXPECT_EQ(one[0], 128);
}

}  // namespace
}  // namespace korvel_player::rife
