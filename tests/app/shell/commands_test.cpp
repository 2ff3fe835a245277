/*
 * Drives the shell's commands by name through app_invoke_handler and compares their JSON replies
 * with the state behind them. An empty result means the name is not a command, while a reply with
 * ok unset means the command ran and refused. Each test builds its own state with a configuration
 * file in a fresh temporary folder, so writes do not reach a real one.
 */
#include "app/shell/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json/read.hpp"
#include "parser/config/config_json.hpp"
#include "tests/support/process.hpp"

namespace korvel_ru::app {
namespace {

namespace json = korvel_core::json;
namespace fs = std::filesystem;

struct Managed {
  std::string dir = korvel_test::make_temp_dir();
  AppState app;
  // Failures throw because gtest's ASSERT macros cannot be used in a constructor; gtest reports
  // the exception as a failed test.
  Managed() {
    auto state = korvel_server::state::AppState::create({});
    if (!state) throw std::runtime_error(state.error().full());
    (*state)->set_config_file(fs::path(dir) / "config.toml");
    app.shared_state = *state;
  }
  // Throws on an unhandled name, so a test cannot mistake it for a command that answered with an
  // error.
  CommandReply call(std::string_view name, const json::Value& args = json::Value::object()) {
    auto reply = app_invoke_handler(app, name, args);
    if (!reply) throw std::runtime_error("not handled");
    return *reply;
  }
};

TEST(ShellCommands, ConfigReadAndWrite) {
  Managed m;
  auto before = m.call("get_config");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.json, korvel_parser::config::config_to_json(korvel_parser::config::AppConfig{}));

  // Missing keys take their defaults, and the answer is the whole stored record.
  auto set = m.call("set_config", json::parse(R"({"newConfig":{"quality":480}})").value());
  ASSERT_TRUE(set.ok) << set.error;
  auto stored = json::parse(set.json).value();
  EXPECT_EQ(stored["quality"].as_u64(), 480u);
  EXPECT_EQ(m.app.shared_state->config().quality, 480u);
  EXPECT_EQ(m.call("get_config").json, set.json);
  // Taking the signal also clears it. That is why the last check of this test can show that the
  // two refused calls raised no new one.
  EXPECT_TRUE(m.app.config_changed->try_take());
  EXPECT_TRUE(fs::exists(fs::path(m.dir) / "config.toml"));

  // A string where a number belongs is refused with the argument and the command named; only the
  // start of the message is fixed here.
  auto bad = m.call("set_config", json::parse(R"({"newConfig":{"quality":"high"}})").value());
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.error.starts_with("invalid args `newConfig` for command `set_config`")) << bad.error;
  EXPECT_FALSE(m.call("set_config").ok);
  EXPECT_FALSE(m.app.config_changed->try_take());
}

TEST(ShellCommands, AFailedSaveKeepsTheRunningConfiguration) {
  Managed m;
  // The configuration file's folder cannot be made: a file stands where it would be.
  auto blocker = fs::path(m.dir) / "blocker";
  { std::ofstream(blocker) << "x"; }
  // Creating "sub" under a regular file fails, so the save fails before anything is written. If
  // memory were changed first, quality 360 would show up in the second get_config.
  m.app.shared_state->set_config_file(blocker / "sub" / "config.toml");
  auto before = m.call("get_config").json;
  auto set = m.call("set_config", json::parse(R"({"newConfig":{"quality":360}})").value());
  EXPECT_FALSE(set.ok);
  EXPECT_FALSE(set.error.empty());
  EXPECT_EQ(m.call("get_config").json, before);
}

TEST(ShellCommands, HistoryDebugAndProfiles) {
  Managed m;
  EXPECT_EQ(m.call("get_history").json, "[]");
  m.app.shared_state->debug.push("test.event", "one");
  auto events = json::parse(m.call("get_debug_events").json).value();
  ASSERT_EQ(events.as_array()->size(), 1u);
  // Collected in iteration order, so the comparison fixes the order of the keys as well as their
  // names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : *events[0].as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"event_type", "payload", "timestamp"}));
  EXPECT_EQ(m.call("clear_debug").json, "null");
  EXPECT_EQ(m.call("get_debug_events").json, "[]");

  // Compared as text, so the order of profiles and of their keys counts too.
  EXPECT_EQ(m.call("get_upscaler_profiles").json,
            R"([{"id":"animejanai_hd_v3","kind":"quality","label":"AnimeJaNaiHdV3","scale":2},)"
            R"({"id":"balanced","kind":"balanced","label":"Balanced","scale":2},)"
            R"({"id":"performance","kind":"performance","label":"Performance","scale":2},)"
            R"({"id":"quality","kind":"quality","label":"Quality","scale":2}])");
}

// Matching is exact: other case, a trailing space, camel case and the empty name all give an empty
// result, not an error reply.
TEST(ShellCommands, OnlyTheSixExactNamesAreHandled) {
  Managed m;
  for (const char* name : {"GET_CONFIG", "get_config ", "getConfig", "", "plugin:window|close"})
    EXPECT_FALSE(app_invoke_handler(m.app, name, json::Value::object())) << name;
}

}  // namespace
}  // namespace korvel_ru::app
