// The shell's set_config command: saved and applied as the settings route does, without the
// sticky welcome flag, and only the top-level message when the save fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/config_command.hpp"
#include "parser/config/config_json.hpp"
#include "parser/config/config_toml.hpp"
#include "parser/extractors/extractor.hpp"
#include "tests/support/process.hpp"

namespace korvel_ru::app {
namespace {

namespace fs = std::filesystem;
using korvel_parser::config::AppConfig;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets its own state bound to a config file in a new temporary folder. `path` is built
// from `dir`, so `dir` must stay declared first. The constructor throws because a fatal gtest
// assertion cannot be used inside a constructor.
struct Managed {
  std::string dir = korvel_test::make_temp_dir();
  fs::path path = fs::path(dir) / "config.toml";
  AppState app;
  Managed() {
    auto state = korvel_server::state::AppState::create(AppConfig{});
    if (!state) throw std::runtime_error(state.error().full());
    (*state)->set_config_file(path);
    app.shared_state = *state;
  }
};

TEST(ConfigCommand, AppliesTheRecordAndAnswersIt) {
  Managed m;
  AppConfig next;
  next.quality = 480;
  next.extractor = "anilibria";
  auto applied = set_config_command(m.app, next);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, next);
  EXPECT_EQ(m.app.shared_state->config(), next);
  EXPECT_EQ(m.app.shared_state->source().value(), "anilibria");
  // The file must hold exactly what the TOML writer gives for the record, so a save that merged or
  // reordered keys fails here.
  EXPECT_EQ(read(m.path), korvel_parser::config::config_to_toml(next).value());
}

TEST(ConfigCommand, TheWelcomeFlagIsAppliedAsGiven) {
  Managed m;
  AppConfig seen;
  seen.welcome_seen = true;
  ASSERT_TRUE(set_config_command(m.app, seen));
  auto applied = set_config_command(m.app, AppConfig{});
  ASSERT_TRUE(applied);
  // The first call stored true and the second record carries the default false, so a state that
  // kept the flag once set would still answer true.
  EXPECT_FALSE(m.app.shared_state->config().welcome_seen);
  EXPECT_NE(read(m.path).find("welcome_seen = false"), std::string::npos);
}

TEST(ConfigCommand, AFailedSaveAnswersTheTopMessageAndChangesNothing) {
  Managed m;
  AppConfig first;
  first.quality = 720;
  ASSERT_TRUE(set_config_command(m.app, first));
  std::string file = read(m.path);
  // A plain file stands where the next save path needs a folder, so the save fails with ENOTDIR.
  // The temporary stream closes at the end of the statement, before that path is used.
  std::ofstream(fs::path(m.dir) / "blocker") << "x";
  m.app.shared_state->set_config_file(fs::path(m.dir) / "blocker" / "config.toml");
  AppConfig second;
  second.quality = 1080;
  auto applied = set_config_command(m.app, second);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), std::error_code(ENOTDIR, std::generic_category()).message());
  EXPECT_EQ(m.app.shared_state->config(), first);
  EXPECT_EQ(read(m.path), file);
}

}  // namespace
}  // namespace korvel_ru::app
