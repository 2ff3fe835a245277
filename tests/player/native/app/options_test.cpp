// The player's command line: options in any order, values taken as they stand, numbers that
// do not read, and the three failures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "player/native/app/options.hpp"

namespace korvel_player::native::app {
namespace {

// Puts --player in front, as on the real command line, so the cases list just what follows it. The
// list is taken by value because it is changed here.
korvel_core::Result<PlayerOptions> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "--player");
  return parse_player_options(args);
}

// Comparing whole structs catches a field that parsing alters by mistake. That alone would follow
// a changed default in PlayerOptions, so the literal checks below pin the values themselves.
TEST(PlayerCommandLine, AnAddressAloneTakesEveryDefault) {
  auto options = parse({"--url", "http://127.0.0.1:10300/api/stream/0"});
  ASSERT_TRUE(options) << options.error().full();
  PlayerOptions expected;
  expected.url = "http://127.0.0.1:10300/api/stream/0";
  EXPECT_EQ(*options, expected);
  EXPECT_EQ(options->title, "Korvel");
  EXPECT_EQ(options->profile, "balanced");
  EXPECT_EQ(options->mode, "normal");
  EXPECT_EQ(options->volume, 1.0f);
  EXPECT_EQ(options->start, 0.0);
  EXPECT_FALSE(options->framegen);
  EXPECT_EQ(options->fg_engine, "rife");
  EXPECT_EQ(options->fg_mult, 2u);
  // The optional fields must be empty, not zero, so that "not given" can be told from a given 0.
  EXPECT_FALSE(options->ipc || options->sub_url || options->skip_start || options->skip_end ||
               options->episode_index || options->episode_count);
}

// Each value differs from its default, so an option that is read but not stored fails its check.
// The address comes last to show that it need not lead, and the title holds text beyond ASCII.
TEST(PlayerCommandLine, EveryOptionIsStored) {
  auto options = parse({"--title", "Серия 1", "--ipc", "127.0.0.1:5555", "--mode", "pip", "--start", "12.5",
                        "--volume", "0.25", "--profile", "quality", "--fg-mult", "3", "--sub-url", "http://s/x.vtt",
                        "--skip-start", "85.5", "--skip-end", "175", "--framegen", "on", "--fg-engine", "motion",
                        "--episode-index", "4", "--episode-count", "12", "--url", "file:///tmp/a.mkv"});
  ASSERT_TRUE(options) << options.error().full();
  EXPECT_EQ(options->url, "file:///tmp/a.mkv");
  EXPECT_EQ(options->title, "Серия 1");
  // An optional compares equal to a plain value when it holds that value, so an empty one fails
  // here too.
  EXPECT_EQ(options->ipc, "127.0.0.1:5555");
  EXPECT_EQ(options->mode, "pip");
  EXPECT_EQ(options->start, 12.5);
  EXPECT_EQ(options->volume, 0.25f);
  EXPECT_EQ(options->profile, "quality");
  EXPECT_EQ(options->fg_mult, 3u);
  EXPECT_EQ(options->sub_url, "http://s/x.vtt");
  EXPECT_EQ(options->skip_start, 85.5);
  EXPECT_EQ(options->skip_end, 175.0);
  EXPECT_TRUE(options->framegen);
  EXPECT_EQ(options->fg_engine, "motion");
  EXPECT_EQ(options->episode_index, 4u);
  EXPECT_EQ(options->episode_count, 12u);
}

// The first bad argument decides the message; a missing address is reported after all the others
// have been read. Names are checked before values, so a lone --foo is unknown rather than short of
// a value. They must match exactly: other case, a single dash or a joined "=value" is unknown. In
// "--url --title X" the address is "--title", which leaves X as the unknown one.
TEST(PlayerCommandLine, FailuresComeInTheOrderTheArgumentsDo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "--url is required"},
      {{"--url", "", "--title", "T"}, "--url is required"},
      {{"--url", "http://a", "--title"}, "missing value for --title"},
      {{"--url"}, "missing value for --url"},
      {{"--url", "http://a", "--foo", "x"}, "unknown player option `--foo`"},
      {{"X"}, "unknown player option `X`"},
      {{"--URL", "http://a"}, "unknown player option `--URL`"},
      {{"--url=http://a"}, "unknown player option `--url=http://a`"},
      {{"-url", "http://a"}, "unknown player option `-url`"},
      {{""}, "unknown player option ``"},
      {{"--url", "--title", "X"}, "unknown player option `X`"},
      {{"--foo"}, "unknown player option `--foo`"},
      {{"--title", "T", "--bar"}, "unknown player option `--bar`"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Brackets keep an empty argument visible in the failure output and apart from an empty list.
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    auto options = parse(c.args);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error().message(), c.message);
  }
}

TEST(PlayerCommandLine, ValuesAreTakenAsTheyStand) {
  // A value that looks like an option is the value.
  auto options = parse({"--url", "--title"});
  ASSERT_TRUE(options);
  // The word --title was used up as the address, so it sets no title and the default stays.
  EXPECT_EQ(options->url, "--title");
  EXPECT_EQ(options->title, "Korvel");
  // Repeats overwrite; --player is ignored wherever it stands.
  options = parse({"--url", "A", "--player", "--url", "B", "--mode", "fullscreen"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->url, "B");
  EXPECT_EQ(options->mode, "fullscreen");
  options = parse({"--url", "A", "--skip-start", "85.5", "--skip-start", "abc"});
  ASSERT_TRUE(options);
  // The later value wins even when it does not read: "abc" empties the option instead of leaving
  // the earlier 85.5 in place.
  EXPECT_FALSE(options->skip_start);
}

// A number that does not read is no error: parsing succeeds and the field keeps its default, or
// stays empty if it is optional.
TEST(PlayerCommandLine, NumbersThatDoNotReadLeaveTheDefault) {
  struct Case {
    const char* option;
    const char* value;
    // Each row brings its own check, since the fields differ in type and some are optional.
    std::function<bool(const PlayerOptions&)> holds;
  };
  // The whole text must be a number: a leading plus, ".5" and "5." read, while spaces, a comma,
  // hex digits and a bare exponent do not. Volume and start refuse infinities and NaN, yet
  // --skip-end keeps "inf". 1e40 is too large for the float volume, and 1e400 for the double
  // start. The multiplier is held to 2 and 3 after reading: 4294967295 fits 32 bits and becomes 3,
  // while 4294967296 does not fit and leaves 2. Episode numbers read up to the 64-bit maximum, and
  // one more leaves them empty. Framegen takes exactly "on", in lower case.
  const Case cases[] = {
      {"--volume", "abc", [](auto& o) { return o.volume == 1.0f; }},
      {"--volume", "2.5", [](auto& o) { return o.volume == 2.5f; }},
      {"--volume", "+2.5", [](auto& o) { return o.volume == 2.5f; }},
      {"--volume", "0,5", [](auto& o) { return o.volume == 1.0f; }},
      {"--volume", " 0.5", [](auto& o) { return o.volume == 1.0f; }},
      {"--volume", "1e40", [](auto& o) { return o.volume == 1.0f; }},
      {"--volume", "nan", [](auto& o) { return o.volume == 1.0f; }},
      {"--volume", "-inf", [](auto& o) { return o.volume == 1.0f; }},
      {"--start", "-5", [](auto& o) { return o.start == -5.0; }},
      {"--start", "abc", [](auto& o) { return o.start == 0.0; }},
      {"--start", "+2.5", [](auto& o) { return o.start == 2.5; }},
      {"--start", ".5", [](auto& o) { return o.start == 0.5; }},
      {"--start", "5.", [](auto& o) { return o.start == 5.0; }},
      {"--start", "1e3", [](auto& o) { return o.start == 1000.0; }},
      {"--start", "1e", [](auto& o) { return o.start == 0.0; }},
      {"--start", "0x10", [](auto& o) { return o.start == 0.0; }},
      {"--start", "nan", [](auto& o) { return o.start == 0.0; }},
      {"--start", "NaN", [](auto& o) { return o.start == 0.0; }},
      {"--start", "nan(1)", [](auto& o) { return o.start == 0.0; }},
      {"--start", "inf", [](auto& o) { return o.start == 0.0; }},
      {"--start", "-Infinity", [](auto& o) { return o.start == 0.0; }},
      {"--start", "infinit", [](auto& o) { return o.start == 0.0; }},
      {"--start", "1e400", [](auto& o) { return o.start == 0.0; }},
      {"--start", "--5", [](auto& o) { return o.start == 0.0; }},
      {"--start", "", [](auto& o) { return o.start == 0.0; }},
      {"--skip-end", "inf", [](auto& o) { return o.skip_end && std::isinf(*o.skip_end); }},
      {"--skip-end", "1 ", [](auto& o) { return !o.skip_end; }},
      {"--fg-mult", "4", [](auto& o) { return o.fg_mult == 3u; }},
      {"--fg-mult", "3", [](auto& o) { return o.fg_mult == 3u; }},
      {"--fg-mult", "+7", [](auto& o) { return o.fg_mult == 3u; }},
      {"--fg-mult", "2", [](auto& o) { return o.fg_mult == 2u; }},
      {"--fg-mult", "0", [](auto& o) { return o.fg_mult == 2u; }},
      {"--fg-mult", "+1", [](auto& o) { return o.fg_mult == 2u; }},
      {"--fg-mult", "-3", [](auto& o) { return o.fg_mult == 2u; }},
      {"--fg-mult", "4294967295", [](auto& o) { return o.fg_mult == 3u; }},
      {"--fg-mult", "4294967296", [](auto& o) { return o.fg_mult == 2u; }},
      {"--fg-mult", "3.5", [](auto& o) { return o.fg_mult == 2u; }},
      {"--fg-mult", "x", [](auto& o) { return o.fg_mult == 2u; }},
      {"--episode-index", "+3", [](auto& o) { return o.episode_index == 3u; }},
      {"--episode-index", "-1", [](auto& o) { return !o.episode_index; }},
      {"--episode-index", "18446744073709551615",
       [](auto& o) { return o.episode_index == std::numeric_limits<std::size_t>::max(); }},
      {"--episode-count", "18446744073709551616", [](auto& o) { return !o.episode_count; }},
      {"--episode-count", "", [](auto& o) { return !o.episode_count; }},
      {"--framegen", "on", [](auto& o) { return o.framegen; }},
      {"--framegen", "On", [](auto& o) { return !o.framegen; }},
      {"--framegen", "ON", [](auto& o) { return !o.framegen; }},
      {"--framegen", "1", [](auto& o) { return !o.framegen; }},
      {"--framegen", "true", [](auto& o) { return !o.framegen; }},
  };
  for (const auto& c : cases) {
    // The brackets show blanks at either end of a value, which decide some of the rows.
    SCOPED_TRACE(std::string(c.option) + " [" + c.value + "]");
    // A valid address is given each time, so the option under test is the one thing that could
    // make parsing fail.
    auto options = parse({"--url", "http://a", c.option, c.value});
    ASSERT_TRUE(options) << options.error().full();
    EXPECT_TRUE(c.holds(*options));
  }
}

}  // namespace
}  // namespace korvel_player::native::app
