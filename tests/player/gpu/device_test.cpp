// A device's end: releasing it reports its loss to the callbacks it was created with, so what
// they write to must still be there, whether the device is destroyed or assigned over. The
// sanitizer build sees a write to freed memory; the plain build sees the loss arrive.
#include <gtest/gtest.h>

#include "player/gpu/device.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"

namespace korvel_player::gpu {
namespace {

TEST(GpuDeviceEnd, TheReleasedDeviceReportsItsLossIntoEventsThatOutliveIt) {
  korvel_test::gpu::prefer_surfaceless_egl();
  auto first = create_headless_device("first");
  ASSERT_TRUE(first) << first.error().full();
  auto second = create_headless_device("second");
  ASSERT_TRUE(second) << second.error().full();
  std::weak_ptr<DeviceEvents> first_events = first->events;
  std::shared_ptr<DeviceEvents> second_events = second->events;

  // Assigned over: the first device goes, and its events with it, after it has reported.
  *first = std::move(*second);
  EXPECT_TRUE(first_events.expired());
  EXPECT_EQ(first->events, second_events);
  first->process_events();

  // Destroyed: the second device's loss lands in its events, which this test still holds.
  { GpuDevice gone = std::move(*first); }
  std::lock_guard lock(second_events->mutex);
  EXPECT_TRUE(second_events->lost.has_value());
}

}  // namespace
}  // namespace korvel_player::gpu
