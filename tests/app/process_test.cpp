#include <gtest/gtest.h>

#include "tests/support/process.hpp"

namespace korvel_test {
namespace {

TEST(Process, PlayerModeIsChosenOnlyByAnExactFirstArgument) {
  auto korvel = build_dir() + "/korvel";
  auto player = run_command({korvel, "--player", "--url", "x"});
  EXPECT_EQ(player.status, 1);
  EXPECT_TRUE(player.err.starts_with("Error: ")) << player.err;
}

}  // namespace
}  // namespace korvel_test
