/*
 * Lowers the soft descriptor limit of the test process, checks that raising it reaches the hard
 * limit, and puts the first values back.
 */
#include "platform/limits.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace korvel_platform {
namespace {

TEST(Limits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 64) GTEST_SKIP() << "a hard limit too low to lower the soft one below it";
  rlimit lowered = before;
  // Only the soft value is lowered: a process without privileges can't raise its hard limit again.
  lowered.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(descriptor_limit(), 32u);

  auto raised = raise_descriptor_limit();
  ASSERT_TRUE(raised) << raised.error().full();
  EXPECT_EQ(*raised, static_cast<std::uint64_t>(before.rlim_max));
  EXPECT_EQ(descriptor_limit(), static_cast<std::uint64_t>(before.rlim_max));
  // Nothing left to raise: the same answer.
  EXPECT_EQ(raise_descriptor_limit().value_or(0), static_cast<std::uint64_t>(before.rlim_max));
  ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace korvel_platform
