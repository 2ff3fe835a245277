/*
 * Checks the helpers that decide what a download is called and where it goes, along with the clock
 * in milliseconds. A slug is made from the title and from the dub, file_name joins the two around
 * season and episode, and the folders are found through environment variables, which the tests set
 * only for the length of a block.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "server/downloads/download.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvel_server::download {
namespace {

using korvel_test::ScopedEnv;

// Letters are lowered, each run of other characters becomes one "-", and none stays at either end.
// When nothing is left the slug is "untitled", so it is never empty.
TEST(DownloadSlug, KeepsLettersOfEveryScriptAndFoldsTheRest) {
  const std::string hundred(100, 'A');
  const std::string fifty_nine(59, 'b');
  struct Case {
    std::string title;
    std::string slug;
  } cases[] = {
      {"", "untitled"},
      {"!!!", "untitled"},
      {"  Naruto  Shippuden!!  ", "naruto-shippuden"},
      {"Re:Zero − Жизнь с нуля", "re-zero-жизнь-с-нуля"},
      {"ÉCOLE", "école"},
      {"Ⅻ ½ ٣", "ⅻ-½-٣"},  // letter numbers, other numbers and digits of other scripts count
      {"a__b..c", "a-b-c"},
      {"untitled", "untitled"},
      {hundred, std::string(60, 'a')},
      {fifty_nine + " tail", fifty_nine},  // the 60th character would be "-": 59 are left
      {std::string("bad\xff") + "byte", "bad-byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug(c.title), c.slug) << c.title;
}

TEST(DownloadSlug, CountsCharactersNotBytes) {
  std::string cyrillic;
  // "Ж" takes two bytes in UTF-8, so a limit of 60 bytes would leave 30 letters where 60 are
  // expected.
  for (int i = 0; i < 80; ++i) cyrillic += "Ж";
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "ж";
  EXPECT_EQ(slug(cyrillic), expected);
}

// Episode 0 is written as 1, and numbers are padded to two digits but not cut: 5 gives e05, 123
// gives e123. A dub whose slug is "untitled" is left out, be it from "?!" or from the word itself,
// while a title keeps it.
TEST(DownloadFileName, TitleEpisodeAndDub) {
  struct Case {
    std::string title;
    std::uint32_t episode;
    std::string dub;
    std::string name;
  } cases[] = {
      {"Naruto", 5, "AniLibria", "naruto-s01e05-anilibria.mp4"},
      {"Naruto", 0, "AniLibria", "naruto-s01e01-anilibria.mp4"},
      {"Naruto", 123, "AniLibria", "naruto-s01e123-anilibria.mp4"},
      {"Naruto", 5, "", "naruto-s01e05.mp4"},
      {"Naruto", 5, "?!", "naruto-s01e05.mp4"},
      {"Naruto", 5, "Untitled", "naruto-s01e05.mp4"},
      {"", 12, "Studio Band", "untitled-s01e12-studio-band.mp4"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_name(c.title, c.episode, c.dub), c.name) << c.title << " " << c.dub;
}

TEST(DownloadFolders, InsideTheUsersDownloads) {
  {
    ScopedEnv dl("XDG_DOWNLOAD_DIR", "/media/user/dl");
    EXPECT_EQ(output_dir().string(), "/media/user/dl/korvel");
    EXPECT_EQ(work_root().string(), "/media/user/dl/korvel-part");
  }
  {
    ScopedEnv dl("XDG_DOWNLOAD_DIR", std::nullopt);
    // An empty place for the configuration keeps the folder settings of the machine's own user out
    // of the result.
    ScopedEnv config("XDG_CONFIG_HOME", "/nonexistent-config");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(output_dir().string(), "/home/someone/Downloads/korvel");
    EXPECT_EQ(work_root().string(), "/home/someone/Downloads/korvel-part");
  }
}

TEST(DownloadClock, MillisecondsSinceTheEpoch) {
  auto now = now_unix_ms();
  EXPECT_GT(now, 1'600'000'000'000);  // later than 2020
  EXPECT_LE(now, now_unix_ms());
}

}  // namespace
}  // namespace korvel_server::download
