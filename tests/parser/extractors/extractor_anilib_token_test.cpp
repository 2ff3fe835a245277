// The AniLib token holder: what the configuration sets becomes the Authorization value the
// AniLib requests carry, read anew on every call.
#include "parser/players/anilib.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

namespace anilib = korvel_parser::players::anilib;

TEST(AnilibToken, AuthorizationValueOfTheHeldToken) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"abc.def", "Bearer abc.def"},
      {"  abc.def \n", "Bearer abc.def"},
      {"\u00a0abc\u3000", "Bearer abc"},
      {"Bearer abc", "Bearer abc"},
      {" Bearer abc ", "Bearer abc"},
      {"Bearerabc", "Bearerabc"},
      {"bearer abc", "Bearer bearer abc"},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {std::string("ab\xff", 3), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    anilib::set_auth_token(c.token);
    EXPECT_EQ(anilib::auth_token(), c.header) << c.token.value_or("(absent)");
  }
  // A change applies from the next read on.
  anilib::set_auth_token("one");
  EXPECT_EQ(anilib::auth_token(), "Bearer one");
  anilib::set_auth_token("two");
  EXPECT_EQ(anilib::auth_token(), "Bearer two");
  anilib::set_auth_token(std::nullopt);
  EXPECT_EQ(anilib::auth_token(), std::nullopt);
}

// Until something sets it, the holder starts from ANIMELIB_TOKEN. Run in a fresh process, whose
// holder nothing has touched.
TEST(AnilibToken, StartsFromTheEnvironmentUntilSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ANIMELIB_TOKEN", " from-env ", 1);
        bool from_env = anilib::auth_token() == "Bearer from-env";
        setenv("ANIMELIB_TOKEN", "later", 1);
        bool read_once = anilib::auth_token() == "Bearer from-env";
        anilib::set_auth_token("configured");
        bool set_wins = anilib::auth_token() == "Bearer configured";
        std::exit(from_env && read_once && set_wins ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
