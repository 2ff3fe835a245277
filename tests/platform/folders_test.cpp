/*
 * Checks where the config, home and temporary folders are looked for, by setting environment
 * variables and comparing the resulting paths. The comparison is made on strings because two
 * fs::path values that differ only in a doubled separator compare equal.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include "tests/support/scoped_env.hpp"

namespace korvel_platform {
namespace {

using korvel_test::ScopedEnv;

TEST(ConfigDir, FollowsXdgThenProfile) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/x/conf", "/home/u", "/x/conf/korvel"},
      {"/x/conf/", "/home/u", "/x/conf/korvel"},  // no second separator
      {"", "/home/u", "/home/u/.config/korvel"},  // empty counts as unset
      {std::nullopt, "/home/u", "/home/u/.config/korvel"},
      {std::nullopt, "/home/u/", "/home/u/.config/korvel"},
      {std::string("/bad\xff"), "/home/u", "/home/u/.config/korvel"},  // not UTF-8
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(config_dir().string(), c.expected) << c.xdg.value_or("<unset>");
  }
}

TEST(ConfigDir, ProfileFallsBackToPasswordDatabase) {
  // Without HOME the answer depends on the account running the test, so only its presence can be
  // checked.
  ScopedEnv home("HOME", std::nullopt);
  auto profile = profile_dir();
  ASSERT_TRUE(profile.has_value());  // every account here has a home entry
  EXPECT_FALSE(profile->empty());
}

TEST(JoinPath, AppendsOneSeparator) {
  // An empty base must leave the path relative; always adding a separator would give
  // `/.config/korvel`, at the root.
  EXPECT_EQ(join_path("", ".config/korvel").string(), ".config/korvel");
  EXPECT_EQ(join_path(".", ".config/korvel").string(), "./.config/korvel");
  EXPECT_EQ(join_path("/a/", "b").string(), "/a/b");
  EXPECT_EQ(join_path("/a", "b").string(), "/a/b");
}

TEST(TempDir, UsesTmpdirWhenSet) {
  {
    ScopedEnv t("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(temp_dir().string(), "/var/tmp/x");
  }
  {
    // Set but empty counts as unset, as it does for XDG_CONFIG_HOME.
    ScopedEnv t("TMPDIR", "");
    EXPECT_EQ(temp_dir().string(), "/tmp");
  }
}

}  // namespace
}  // namespace korvel_platform
