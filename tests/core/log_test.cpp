/*
 * Checks how a text of comma-separated directives becomes a level for each log target, and that an
 * installed filter governs real log lines. parse_filter gives a filter or nothing, level_for
 * answers for one target, and install puts a filter and a sink behind the loggers that logger()
 * hands out. That installed setup outlives a single test, so the one test that changes it installs
 * the desktop defaults again at its end.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace korvel_core::log {
namespace {

using L = spdlog::level::level_enum;

// A bare level is the fallback, and without one an unmatched target is off. A directive matches by
// plain prefix, so korvel covers korvel_parser::http_client, and the longer match wins:
// korvel_parser::cache gets error although korvel=debug fits it too.
TEST(LogFilter, ParsesDirectives) {
  struct Case {
    const char* text;
    bool valid;
    const char* target;
    L expected;
  };
  const Case cases[] = {
      {"info", true, "anything", L::info},
      {"WARN", true, "korvel_server", L::warn},
      {"warn,korvel_server=trace", true, "korvel_server::routes::search", L::trace},
      {"warn,korvel_server=trace", true, "korvel_parser::cache", L::warn},
      {"korvel=debug,korvel_parser::cache=error", true, "korvel_parser::cache", L::err},
      {"korvel=debug,korvel_parser::cache=error", true, "korvel_parser::http_client", L::debug},
      {"korvel=debug", true, "other", L::off},
      {" info , korvel_ru = error ", true, "korvel_ru::main", L::err},
      {"off", true, "korvel", L::off},
      {"", false, "", L::off},
      {"loud", false, "", L::off},
      {"korvel=", false, "", L::off},
      {"=debug", false, "", L::off},
      {"info,korvel=shout", false, "", L::off},
  };
  for (const auto& c : cases) {
    auto f = parse_filter(c.text);
    EXPECT_EQ(f.has_value(), c.valid) << c.text;
    // Refused texts have no filter to ask, so the target and level in their rows are mere fillers.
    if (f && c.valid) {
      EXPECT_EQ(f->level_for(c.target), c.expected) << c.text << " / " << c.target;
    }
  }
}

// The desktop filter has no fallback, so an unknown library is off, and it holds the HTTP server
// target at info while the project's other targets log at debug. The player filter gives warn to
// unknown targets too.
TEST(LogFilter, DefaultsOfTheTwoModes) {
  auto desktop = desktop_default_filter();
  EXPECT_EQ(desktop.level_for("korvel_server::routes::search"), L::debug);
  EXPECT_EQ(desktop.level_for("korvel_parser::http_client"), L::debug);
  EXPECT_EQ(desktop.level_for(http_server_target), L::info);
  EXPECT_EQ(desktop.level_for("some_library"), L::off);
  auto player = player_default_filter();
  EXPECT_EQ(player.level_for("korvel_player::native::media"), L::warn);
  EXPECT_EQ(player.level_for("anything"), L::warn);
}

TEST(Logging, LinesCarryTheTargetAndObeyTheFilter) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  install(*parse_filter("info,korvel_parser=warn"), sink);
  logger("korvel_parser::cache")->info("hidden");
  logger("korvel_parser::cache")->warn("shown {}", 1);
  logger("korvel_server::routes::search")->info("visible");
  auto text = out.str();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find(" WARN korvel_parser::cache: shown 1"), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO korvel_server::routes::search: visible"), std::string::npos) << text;
  // The sink writes to the local stream, which ends with this test, so another setup has to be
  // installed before that.
  install(desktop_default_filter(), nullptr);
}

}  // namespace
}  // namespace korvel_core::log
