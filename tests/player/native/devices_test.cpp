#include "player/native/devices.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace korvel_player::native {
namespace {

// The devices are there only once the player asks for them: nothing else registers them.
TEST(Devices, RegisteredOnlyWhenAskedForOnce) {
  EXPECT_EQ(av_find_input_format("lavfi"), nullptr);
  auto first = register_devices();
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_NE(av_find_input_format("lavfi"), nullptr);
  EXPECT_TRUE(register_devices());
}

}  // namespace
}  // namespace korvel_player::native
