/*
 * Checks how service addresses are parsed from TOML text, loaded from a file and installed for use
 * by the process. Parsing lays the text's values over a default-constructed Endpoints and gives
 * either the merged set or an error, so the tests compare whole structs on success and whole
 * messages on failure. Loading puts the file's path in front of a parse error and treats a missing
 * file as having no overrides. Installing changes state shared by the tests in this process, so
 * the test that does it puts the built-ins back at its end.
 */
#include "parser/config/endpoints.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/process.hpp"

namespace korvel_parser::endpoints {
namespace {

namespace fs = std::filesystem;

// The opening bracket alone makes the text one character long, so a size above 1 means an item is
// already there and a comma is due: {a, b} becomes ["a", "b"]. Items are not escaped, so they must
// hold no quotes or backslashes.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string text = "[";
  for (const auto& item : items) text += (text.size() > 1 ? ", \"" : "\"") + item + "\"";
  return text + "]";
}

TEST(Endpoints, BuiltInAddressesPassTheirOwnChecks) {
  const Endpoints built_in;
  // The parser refuses a list of another length, so these counts have to agree with the ones it
  // expects.
  EXPECT_EQ(built_in.shikimori.size(), 5u);
  EXPECT_EQ(built_in.anilib_me_video_servers.size(), 3u);
  // Every built-in address, written into a file, is read back as it is.
  std::string text = "shikimori = " + quoted_list(built_in.shikimori) + "\n" +
                     "anilib_me_video_servers = " + quoted_list(built_in.anilib_me_video_servers) + "\n";
  // The pairs hold pointers into built_in, which outlives the loop. The names have to be spelled
  // as the parser's keys, because an unknown key fails the whole text.
  for (auto [name, value] : std::initializer_list<std::pair<const char*, const std::string*>>{
           {"animego", &built_in.animego},
           {"anilibria", &built_in.anilibria},
           {"animevost_api", &built_in.animevost_api},
           {"sameband", &built_in.sameband},
           {"yummy_anime", &built_in.yummy_anime},
           {"yummy_anime_api", &built_in.yummy_anime_api},
           {"anilib_me", &built_in.anilib_me},
           {"anilib_me_api", &built_in.anilib_me_api},
           {"anilib_me_player", &built_in.anilib_me_player},
           {"anilib_me_mirror", &built_in.anilib_me_mirror},
           {"hdrezka", &built_in.hdrezka},
           {"skip_times", &built_in.skip_times}}) {
    EXPECT_TRUE(value->starts_with("https://")) << name;
    text += fmt::format("{} = \"{}\"\n", name, *value);
  }
  auto read = parse_endpoints_toml(text);
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_EQ(*read, built_in);
}

// Shared by the accepting and the refusing tests. The former fill in expect, which edits a set of
// built-ins into the wanted result, and the latter fill in error. An empty expect means that
// nothing is changed.
struct Case {
  std::string text;
  std::function<void(Endpoints&)> expect;
  std::string error;
};

TEST(Endpoints, ReadsOverridesOverTheBuiltIns) {
  const Case cases[] = {
      {"", {}, ""},
      {"hdrezka = \"http://127.0.0.1:18080\"\n", [](Endpoints& e) { e.hdrezka = "http://127.0.0.1:18080"; }, ""},
      {"skip_times = \"http://[::1]:9\"\nanilibria = \"https://203.0.113.10\"\n",
       [](Endpoints& e) {
         e.skip_times = "http://[::1]:9";
         e.anilibria = "https://203.0.113.10";
       },
       ""},
      {"shikimori = [\"http://a:1\", \"http://b:2\", \"http://c:3\", \"http://d:4\", \"http://e:5\"]\n",
       [](Endpoints& e) { e.shikimori = {"http://a:1", "http://b:2", "http://c:3", "http://d:4", "http://e:5"}; },
       ""},
      {"anilib_me_video_servers = [\"http://v:1/\", \"http://v:2/x/\", \"https://v/.s/\"]\n",
       [](Endpoints& e) { e.anilib_me_video_servers = {"http://v:1/", "http://v:2/x/", "https://v/.s/"}; }, ""},
  };
  for (const auto& c : cases) {
    auto read = parse_endpoints_toml(c.text);
    ASSERT_TRUE(read) << c.text << read.error().full();
    // Starting from the built-ins makes the comparison cover the fields the text doesn't mention,
    // which must keep their defaults. The empty text has no editing function, and calling an empty
    // std::function would throw.
    Endpoints expected;
    if (c.expect) c.expect(expected);
    EXPECT_EQ(*read, expected) << c.text;
  }
}

// Positions count from 1 and point at the offending value, or at the key when the key itself is
// unknown. In "hdrezka = 5" the key takes 7 columns and " = " three more, so the value is at 11.
// List items are indexed from 0 and have their own column: the fifth shikimori item is at 14 + 4 *
// 13 = 66.
TEST(Endpoints, RefusesWhatItCannotUse) {
  const Case cases[] = {
      {"hdrezkaa = \"https://x\"\n", {},
       "unknown service `hdrezkaa`, expected one of `shikimori`, `animego`, `anilibria`, `animevost_api`, "
       "`sameband`, `yummy_anime`, `yummy_anime_api`, `anilib_me`, `anilib_me_api`, `anilib_me_player`, "
       "`anilib_me_mirror`, `anilib_me_video_servers`, `hdrezka`, `skip_times`, `updater` at line 1 column 1"},
      {"hdrezka = 5\n", {}, "hdrezka: invalid type: integer `5`, expected a string at line 1 column 11"},
      {"hdrezka = [\"https://x\"]\n", {}, "hdrezka: invalid type: sequence, expected a string at line 1 column 11"},
      {"hdrezka = \"ftp://x\"\n", {},
       "hdrezka: invalid value: string \"ftp://x\", expected an http or https address with no path at line 1 "
       "column 11"},
      {"hdrezka = \"https://x/\"\n", {},
       "hdrezka: invalid value: string \"https://x/\", expected an http or https address with no path at line 1 "
       "column 11"},
      {"hdrezka = \"https://\"\n", {},
       "hdrezka: invalid value: string \"https://\", expected an http or https address with no path at line 1 "
       "column 11"},
      {"hdrezka = \"https://a b\"\n", {},
       "hdrezka: invalid value: string \"https://a b\", expected an http or https address with no path at line 1 "
       "column 11"},
      {"shikimori = \"https://x\"\n", {},
       "shikimori: invalid type: string \"https://x\", expected a sequence at line 1 column 13"},
      {"shikimori = [\"https://a\", \"https://b\"]\n", {},
       "shikimori: invalid length 2, expected 5 addresses at line 1 column 13"},
      {"shikimori = [\"https://a\", \"https://b\", \"https://c\", \"https://d\", \"e\"]\n", {},
       "shikimori[4]: invalid value: string \"e\", expected an http or https address with no path at line 1 "
       "column 66"},
      {"anilib_me_video_servers = [\"https://a/\", \"https://b/\", \"https://c\"]\n", {},
       "anilib_me_video_servers[2]: invalid value: string \"https://c\", expected an http or https address "
       "ending in \"/\" at line 1 column 56"},
      {"anilib_me_video_servers = [\"https://a/\", \"https:///\", \"https://c/\"]\n", {},
       "anilib_me_video_servers[1]: invalid value: string \"https:///\", expected an http or https address "
       "ending in \"/\" at line 1 column 42"},
      {"hdrezka = \"https://x\"\nhdrezka = \"https://y\"\n", {},
       "Error while parsing key-value pair: cannot redefine existing string 'hdrezka' at line 2 column 11"},
  };
  for (const auto& c : cases) {
    auto read = parse_endpoints_toml(c.text);
    // Stops the test here if the text was accepted, since there would be no error to read on the
    // next line.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().full(), c.error);
  }
}

// Takes one path through four states in turn: absent, valid, holding a wrong type, and being a
// directory. Each state is built from the one before, so the order matters.
TEST(Endpoints, LoadsTheFileOrTheBuiltIns) {
  fs::path dir = korvel_test::make_temp_dir("korvel-endpoints-");
  fs::path file = dir / "endpoints.toml";
  auto absent = load_endpoints_from(file);
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, Endpoints{});
  EXPECT_FALSE(fs::exists(file));  // nothing is written

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(file) << "sameband = \"http://127.0.0.1:5\"\n";
  auto present = load_endpoints_from(file);
  ASSERT_TRUE(present);
  EXPECT_EQ(present->sameband, "http://127.0.0.1:5");

  // Opening the stream again truncates the file, so the earlier sameband line is gone and can't
  // cause a duplicate key error.
  std::ofstream(file) << "sameband = 5\n";
  auto bad = load_endpoints_from(file);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full(), "parse TOML at " + file.string() +
                                    ": sameband: invalid type: integer `5`, expected a string at line 1 column 12");

  // The file has to go first, as a directory can't be created over it. A path that exists but
  // can't be read is an error; the fallback to the built-ins is for a missing file.
  fs::remove(file);
  fs::create_directory(file);
  auto unreadable = load_endpoints_from(file);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().full(), "read " + file.string() + ": Is a directory");
  fs::remove_all(dir);
}

TEST(Endpoints, InstalledAddressesAreTheCurrentOnes) {
  // Relies on the built-ins being the current set when the test starts.
  auto before = current();
  EXPECT_EQ(*before, Endpoints{});
  Endpoints changed;
  changed.hdrezka = "http://127.0.0.1:1";
  install(changed);
  EXPECT_EQ(current()->hdrezka, "http://127.0.0.1:1");
  EXPECT_EQ(before->hdrezka, Endpoints{}.hdrezka);  // a handle taken earlier keeps what it saw
  // The installed set outlives this test, so the built-ins are put back for whichever test runs
  // next.
  install(Endpoints{});
}

}  // namespace
}  // namespace korvel_parser::endpoints
