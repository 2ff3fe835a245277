/*
 * Checks how the download folder is chosen. The first test passes entry text and a home folder
 * straight to the parser; the second writes real user-dirs.dirs files and steers the lookup
 * through three environment variables. An unusable variable sends the lookup on to that file, and
 * a missing file sends it on to Downloads under the home folder.
 */
#include "platform/downloads.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvel_platform {
namespace {

namespace fs = std::filesystem;

using korvel_test::ScopedEnv;

TEST(UserDirsDownload, ReadsTheEntryAsTheShellWould) {
  const fs::path home = "/home/u";
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", "/home/u/Загрузки"},
      {"# written by xdg-user-dirs-update\n  XDG_DOWNLOAD_DIR=\"/data/dl\"\r\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/u"},  // the home folder itself
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", "/home/u/My \"Files\""},
      {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/b"},  // the last one counts
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/unclosed\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"/commented\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = user_dirs_download(c.text, home);
    // Presence is compared first, so a case that expects no folder never reads an empty result.
    // `$HOMEWORK/dl` is such a case: HOME counts only as a whole name, not as the start of a
    // longer one.
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got && c.expected) {
      EXPECT_EQ(got->string(), *c.expected) << c.text;
    }
  }
  // With no home folder `$HOME` has no value, so the entry gives nothing rather than a path such
  // as `/dl`.
  EXPECT_FALSE(user_dirs_download("XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", std::nullopt));
}

TEST(DownloadsDir, EnvironmentThenUserDirsThenProfile) {
  fs::path root = korvel_test::make_temp_dir("korvel-dl-dir-");
  fs::create_directories(root / "conf");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // lookup reads it.
  std::ofstream(root / "conf" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  fs::create_directories(root / "home" / ".config");
  // Read only when XDG_CONFIG_HOME is unset; its path differs from Fetched, so the result shows
  // which file was used.
  std::ofstream(root / "home" / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/from/home/config\"\n";
  const std::string home = (root / "home").string();
  struct Case {
    std::optional<std::string> env_dir;
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    std::string expected;
  } cases[] = {
      {"/env/dl", (root / "conf").string(), home, "/env/dl"},
      {"", (root / "conf").string(), home, home + "/Fetched"},           // empty counts as unset
      {"relative", (root / "conf").string(), home, home + "/Fetched"},   // so does a relative path
      {std::nullopt, std::nullopt, home, "/from/home/config"},
      {std::nullopt, (root / "none").string(), home, home + "/Downloads"},  // no user-dirs file
  };
  for (const Case& c : cases) {
    ScopedEnv env("XDG_DOWNLOAD_DIR", c.env_dir);
    ScopedEnv config("XDG_CONFIG_HOME", c.config_home);
    ScopedEnv h("HOME", c.home);
    auto got = downloads_dir();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->string(), c.expected) << c.env_dir.value_or("<unset>") << " " << c.config_home.value_or("<unset>");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace korvel_platform
