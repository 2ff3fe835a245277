#include "player/gpu/pass_size.hpp"

#include <gtest/gtest.h>

namespace korvel_player::gpu_nn {
namespace {

TEST(PassOutputSize, ReversePolishTable) {
  const SizeMap sizes = {{"MAIN", {1920, 1080}}, {"conv2d_last_tf", {1920, 1080}}};
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"MAIN.w", 1920},
      {"conv2d_last_tf.h 2 *", 2160},
      {"MAIN.w 3 /", 640},
      {"MAIN.w 0.0001 *", 1},
      {"0", 1},
      {"MAIN.w 1.5 + ", 1922},     // 1921.5 rounds away from zero
      {"MAIN.h MAIN.w -", 1},      // negative is raised to 1
      {"1e3", 1000},
      {"-2 -3 *", 6},
      {"MAIN.w MAIN.h", 1080},     // the top of the stack
      {"MAIN.x", std::nullopt},
      {"missing.w", std::nullopt},
      {"*", std::nullopt},
      {"MAIN.w +", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2x", std::nullopt},
      {"HOOKED.w", std::nullopt},  // no implicit names
  };
  for (auto [expression, want] : cases) EXPECT_EQ(pass_output_size(expression, sizes), want) << "'" << expression << "'";
  EXPECT_EQ(pass_output_size("MAIN.w", {}), std::nullopt);
  EXPECT_EQ(pass_output_size("1e20", sizes), 4294967295u);
  // Nothing that is not a finite number gives a size, whether written or computed.
  for (std::string_view expression : {"inf", "nan", "-inf", "+inf", "infinity", "NaN", "MAIN.w inf *", "inf 0 *",
                                      "0 0 /", "1 0 /", "MAIN.w 0 /", "1e308 10 *", "1 inf /", "inf MAIN.w"})
    EXPECT_EQ(pass_output_size(expression, sizes), std::nullopt) << "'" << expression << "'";
}

}  // namespace
}  // namespace korvel_player::gpu_nn
