/*
 * Checks the path a captured sign-in token takes, from page navigation to stored configuration. A
 * navigation to a marker address carries the token; on_anilib_navigation blocks it and hands the
 * token over still uncleaned. store_anilib_token then refuses bad text and otherwise saves it to
 * the file and the running configuration. The tests share one site description and one sample
 * token, so origin checks and log checks refer to the same values.
 */
#include "app/shell/anilib_login.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/process.hpp"

namespace korvel_ru::app {
namespace {

const AnilibSite site{"https://anilib.example/", "https://mirror.example/", "https://api.example/api/auth/me"};
// Thirty characters that include the punctuation a token may hold, so the accepting cases exercise
// the character rule as well as the length.
const std::string token30 = "abcDEF0123456789._~+/-=|xyzXYZ";

// Cleaning trims outer whitespace and removes leading "Bearer " prefixes, even repeated ones,
// before judging what is left. Nineteen letters are refused and twenty pass. The rows with an
// inner space or # are long enough, so it is the character that refuses them; "bearer " in lower
// case fails the same way, because its space stays in the text.
TEST(AnilibToken, CleaningAndTheCharacterRule) {
  struct Case {
    std::string text;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {token30, token30},
      {"  Bearer " + token30 + "\n", token30},
      {"Bearer Bearer " + token30, token30},
      {"bearer " + token30, std::nullopt},  // only the exact prefix is removed
      {std::string(19, 'a'), std::nullopt},
      {std::string(20, 'a'), std::string(20, 'a')},
      {"abcdefghij klmnopqrstu", std::nullopt},
      {"abcdefghij#klmnopqrstu", std::nullopt},
      {"abcdefghijklmnopqrst\r\nX-Evil: 1", std::nullopt},
      {"abcdefghijklmnopqrstü", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clean_anilib_token(c.text), c.token);
  }
}

TEST(AnilibNavigation, FilterTable) {
  using Level = NavigationDecision::Level;
  struct Case {
    const char* name;
    std::string target;
    std::string current;
    bool allow;
    std::optional<std::string> token;
    Level level;
  };
  const std::string marker = "about:blank#korvel-token:";
  const Case cases[] = {
      {"the site", "https://anilib.example/catalog", "https://anilib.example/", true, std::nullopt, Level::none},
      {"an outside sign-in provider", "https://accounts.example/login", "https://anilib.example/", true, std::nullopt, Level::none},
      {"plain about:blank", "about:blank", "https://anilib.example/", true, std::nullopt, Level::none},
      {"about:blank with another fragment", "about:blank#other", "https://anilib.example/", true, std::nullopt, Level::none},
      {"a token from the site", marker + "Bearer " + token30, "https://anilib.example/me", false, "Bearer " + token30, Level::none},
      {"a token with an encoded space", marker + "Bearer%20" + token30, "https://anilib.example/", false, "Bearer " + token30, Level::none},
      {"a token with the prefix twice", marker + "Bearer%20Bearer%20" + token30, "https://anilib.example/", false,
       "Bearer Bearer%20" + token30, Level::none},
      {"a token from the mirror", marker + token30, "https://mirror.example/", false, token30, Level::none},
      {"a token from another origin", marker + token30, "https://evil.example/", false, std::nullopt, Level::warn},
      {"a token from the site over http", marker + token30, "http://anilib.example/", false, std::nullopt, Level::warn},
      {"the local server", "http://127.0.0.1:10300/", "https://anilib.example/", false, std::nullopt, Level::warn},
      {"the local server by name", "http://localhost:10300/api/settings", "https://anilib.example/", false, std::nullopt, Level::warn},
      {"javascript:", "javascript:alert(1)", "https://anilib.example/", false, std::nullopt, Level::warn},
      {"data:", "data:text/html,hi", "https://anilib.example/", false, std::nullopt, Level::warn},
      {"a mirror hop", "https://mirror.example/#korvel-tried:anilib.example", "https://anilib.example/", true, std::nullopt, Level::info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = on_anilib_navigation(site, c.target, c.current);
    EXPECT_EQ(d.allow, c.allow);
    EXPECT_EQ(d.token, c.token);
    EXPECT_EQ(d.level, c.level) << d.log;
    // Checked for every row, including those where the token is refused and a warning is logged.
    EXPECT_EQ(d.log.find(token30), std::string::npos) << "the token never reaches the log";
  }
  // The log names only the scheme, not the rest of the address. In the next check the blocked host
  // is anilib.example although the fragment says x, so the fragment's text is not copied into the
  // log.
  EXPECT_EQ(on_anilib_navigation(site, "javascript:alert(1)", "").log, "anilib login: blocked non-http navigation (javascript)");
  EXPECT_EQ(on_anilib_navigation(site, "https://mirror.example/#korvel-tried:x", "").log,
            "anilib login: anilib.example was blocked, continuing on mirror.example");
}

TEST(AnilibToken, StoringSavesTheFileAndTheRunningConfiguration) {
  auto dir = std::filesystem::path(korvel_test::make_temp_dir());
  auto state = korvel_server::state::AppState::create({});
  ASSERT_TRUE(state);
  (*state)->set_config_file(dir / "config.toml");
  AppState app;
  app.shared_state = *state;
  // Five characters are below the minimum length, so the running configuration must still have no
  // token afterwards.
  EXPECT_EQ(store_anilib_token(app, "short"), TokenStore::invalid);
  EXPECT_FALSE((*state)->config().anilib_token);
  ASSERT_EQ(store_anilib_token(app, " Bearer " + token30 + " "), TokenStore::stored);
  EXPECT_EQ((*state)->config().anilib_token, token30);
  std::ifstream in(dir / "config.toml");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(token30), std::string::npos);
  // What the navigation filter hands over from "Bearer%20Bearer%20{token}": one prefix gone,
  // the rest is not a token, and the refusal says so rather than blame the file.
  auto twice = on_anilib_navigation(site, "about:blank#korvel-token:Bearer%20Bearer%20" + token30, "https://anilib.example/");
  ASSERT_TRUE(twice.token);
  // Both values fail on a character, not on length: the first has an inner space, the second keeps
  // a % from "Bearer%20" once its one real prefix is removed.
  for (const std::string& bad : {token30 + " x", *twice.token}) {
    EXPECT_EQ(store_anilib_token(app, bad), TokenStore::invalid) << bad;
    EXPECT_EQ(token_store_log(TokenStore::invalid), "anilib: captured a token that is not a valid bearer token; nothing was saved");
  }
  EXPECT_EQ((*state)->config().anilib_token, token30);  // the previous token stays

  // A configuration file that cannot be written.
  (*state)->set_config_file(dir / "config.toml" / "config.toml");
  // The folder of the new path is the regular file written earlier, so saving must fail.
  // Twenty-five letters make a valid token, which leaves the save as the only reason for the
  // refusal, and the running configuration must keep the old token.
  EXPECT_EQ(store_anilib_token(app, std::string(25, 'b')), TokenStore::not_saved);
  EXPECT_EQ(token_store_log(TokenStore::not_saved), "anilib: captured a token but could not save the config");
  EXPECT_EQ((*state)->config().anilib_token, token30);
}

// The script's marker must match the one on_anilib_navigation looks for, or a token found in the
// page would not be picked up.
TEST(AnilibScript, NamesTheSiteAndItsEndpoint) {
  auto script = anilib_login_script(site);
  EXPECT_NE(script.find(R"(var HOME = "https://anilib.example/", MIRROR = "https://mirror.example/", ME = "https://api.example/api/auth/me";)"),
            std::string::npos);
  EXPECT_NE(script.find("about:blank#korvel-token:"), std::string::npos);
}

}  // namespace
}  // namespace korvel_ru::app
