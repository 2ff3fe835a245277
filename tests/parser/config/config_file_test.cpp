/*
 * Covers the configuration file on disk and the running copy kept beside it. Loading creates a
 * missing file with the defaults, migrates a file that does not mention welcome_seen, and leaves a
 * file it cannot read or parse as it is. Saving first turns the record into TOML, then writes a
 * temporary file and renames it into place, so a failure at either stage keeps the old file whole.
 * Tests pass a rename that fails to stop a save just before its last step, then look at the file,
 * the folder's names and the error text. ConfigStore takes over a new record in memory after the
 * save has succeeded.
 */
#include "parser/config/config_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "parser/config/config_store.hpp"
#include "parser/config/config_toml.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvel_parser::config {
namespace {

namespace fs = std::filesystem;

using korvel_test::ScopedEnv;

// A file that is missing or cannot be opened also reads as an empty string, so tests that care
// about the difference check for the file separately.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

unsigned mode_of(const fs::path& path) {
  struct stat st{};
  // Masking with 0777 removes the file type bits that st_mode also carries and leaves the
  // permissions.
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// The folder holds exactly these names: no temporary file is left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory iterator promises no order, so the names are sorted to allow comparison with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Stands in for the rename at the end of a save and reports an I/O error without touching a file.
// This leaves a save at the point where the new text is written but not yet in place.
RenameStep failing_rename() {
  return [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::io_error); };
}

// The exact text a default record is saved as. value() throws if the record cannot be written,
// which fails the test at once.
std::string default_document() { return config_to_toml(AppConfig{}).value(); }

class ConfigFile : public testing::Test {
 protected:
  // The path below is built from this member, so it has to be declared first.
  fs::path dir = korvel_test::make_temp_dir("korvel-config-");
  // The "korvel" folder is not created here. Tests that write the file by hand make it first, and
  // the others leave that to the code under test.
  fs::path file = dir / "korvel" / "config.toml";
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ConfigFile, PathFollowsTheConfigurationFolder) {
  // The trailing slash checks that joining does not double the separator.
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.string() + "/");
  EXPECT_EQ(config_dir(), fs::path(dir.string() + "/korvel"));
  EXPECT_EQ(config_path(), fs::path(dir.string() + "/korvel/config.toml"));

  auto loaded = load_config();  // the path is computed again on each call
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(read_text(file), default_document());

  ScopedEnv other("XDG_CONFIG_HOME", (dir / "second").string());
  ASSERT_TRUE(save_config(AppConfig{}));
  EXPECT_TRUE(fs::exists(dir / "second" / "korvel" / "config.toml"));
}

TEST_F(ConfigFile, FirstRunWritesTheDefaultsAndKeepsWelcomeUnseen) {
  auto first = load_config_from(file);  // its folder does not exist yet either
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(*first, AppConfig{});
  EXPECT_EQ(read_text(file), default_document());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"config.toml"});

  auto second = load_config_from(file);  // the key is there now: no migration
  ASSERT_TRUE(second);
  // The first run wrote "welcome_seen = false" into the file, so the second load finds the key and
  // does not take the file for an old one. Without that line the welcome would be marked as seen
  // on the second start.
  EXPECT_FALSE(second->welcome_seen);
  EXPECT_EQ(read_text(file), default_document());
}

TEST_F(ConfigFile, MigrationOfFilesWithoutWelcomeSeen) {
  struct Case {
    std::string text;
    bool migrated;
  };
  // The case is chosen by looking for the word in the raw text, so a comment or a string value
  // that holds it also prevents the migration. An empty file does not count as a first run: it
  // exists, so it is migrated.
  const Case cases[] = {
      {"quality = 720\n", true},
      {"", true},
      {"# welcome_seen is for later\nquality = 720\n", false},  // a plain text test, comments included
      {"proxy = \"welcome_seen\"\n", false},
      {"welcome_seen = false\n", false},
  };
  fs::create_directories(file.parent_path());
  for (const auto& c : cases) {
    write_text(file, c.text);
    auto config = load_config_from(file);
    ASSERT_TRUE(config) << config.error().full();
    EXPECT_EQ(config->welcome_seen, c.migrated) << c.text;
    if (c.migrated) {
      // The expected record is what the old text parses to, with that one flag raised, so settings
      // such as quality = 720 must survive the rewrite.
      AppConfig expected = parse_config_toml(c.text).value();
      expected.welcome_seen = true;
      EXPECT_EQ(*config, expected);
      EXPECT_EQ(read_text(file), config_to_toml(expected).value()) << "rewritten in the full layout";
    } else {
      EXPECT_EQ(read_text(file), c.text) << "left untouched";
    }
  }
}

TEST_F(ConfigFile, FailedMigrationSaveIsIgnoredAndLeavesTheFile) {
  fs::create_directories(file.parent_path());
  write_text(file, "quality = 480\n");
  // The failed rename is not reported: loading returns the migrated record, while the file keeps
  // its old text. Since the key is still absent there, the next load migrates again.
  auto config = load_config_from(file, failing_rename());
  ASSERT_TRUE(config) << config.error().full();
  EXPECT_TRUE(config->welcome_seen);
  EXPECT_EQ(config->quality, 480u);
  EXPECT_EQ(read_text(file), "quality = 480\n");
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"config.toml"});

  auto next = load_config_from(file);  // the next start migrates again
  ASSERT_TRUE(next);
  EXPECT_NE(read_text(file).find("welcome_seen = true\n"), std::string::npos);
}

TEST_F(ConfigFile, FilesThatFailToLoadAreNeverReplaced) {
  fs::create_directories(file.parent_path());
  struct Case {
    std::string text;
    std::string cause;
  };
  // The first number is 2 to the power of 32, one more than a u32 can hold. In the third case the
  // byte c3 opens a two-byte sequence that 28 cannot continue.
  const Case cases[] = {
      {"quality = 4294967296\n", "quality: invalid value: integer `4294967296`, expected u32 at line 1 column 11"},
      {"[player.upscaler]\nmodel = \"balanced\"\n", "player.upscaler.model: unknown variant `balanced`"},
      {"extractor = \"\xc3\x28\"\n", "Encountered invalid utf-8 sequence"},
      {"quality = \n", "at line 1"},
  };
  for (const auto& c : cases) {
    write_text(file, c.text);
    auto config = load_config_from(file);
    ASSERT_FALSE(config) << c.text;
    // The outer message says which file was being parsed, and the detail from the parser sits in
    // the cause below it.
    EXPECT_EQ(config.error().message(), "parse TOML at " + file.string());
    ASSERT_NE(config.error().cause(), nullptr);
    EXPECT_NE(config.error().cause()->message().find(c.cause), std::string::npos) << config.error().full();
    // Replacing the file with defaults here would lose the user's settings over one mistake in the
    // text.
    EXPECT_EQ(read_text(file), c.text);
  }
}

TEST_F(ConfigFile, UnreadableFileEndsLoadingWithoutTouchingIt) {
  // A folder exists but cannot be read as a file, so the error differs from "not found" and must
  // not be taken for a first run, which would write defaults.
  fs::create_directories(file);  // a folder where the file should be
  auto config = load_config_from(file);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().full(), "read " + file.string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_TRUE(fs::is_empty(file));
}

TEST_F(ConfigFile, FirstRunSaveFailuresEndLoading) {
  // Unlike a failed migration, a failed first save ends loading with an error. The folder has been
  // created by then, but the temporary file is removed again.
  auto failed = load_config_from(file, failing_rename());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "write " + file.string() + ": Input/output error");
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{});

  write_text(dir / "blocker", "");
  // "blocker" is a regular file, so no folder can be made beneath it. The failure therefore comes
  // from creating the folder, before a file is written.
  fs::path under_file = dir / "blocker" / "korvel" / "config.toml";
  auto blocked = load_config_from(under_file);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "create config dir " + (dir / "blocker" / "korvel").string());
  EXPECT_NE(blocked.error().cause(), nullptr);
}

TEST_F(ConfigFile, InterruptedSaveLeavesTheOldFileWhole) {
  AppConfig old_config;
  old_config.quality = 720;
  ASSERT_TRUE(save_config_to(file, old_config));
  const std::string old_text = read_text(file);

  AppConfig new_config = old_config;
  new_config.extractor = "anilibria";
  auto saved = save_config_to(file, new_config, failing_rename());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "write " + file.string());
  EXPECT_EQ(read_text(file), old_text);
  // The temporary file of the failed save is cleaned up, so the old file is alone in the folder.
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigFile, UnwritableRecordLeavesTheOldFile) {
  ASSERT_TRUE(save_config_to(file, AppConfig{}));
  AppConfig config;
  // This is 2 to the power of 63, one more than the largest signed 64-bit integer, which is the
  // range the TOML writer accepts. The record fails before the file is touched.
  config.timeout = 9223372036854775808ull;
  auto saved = save_config_to(file, config);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().full(), "serialize config to TOML: out-of-range value for u64 type");
  EXPECT_EQ(read_text(file), default_document());
}

TEST_F(ConfigFile, SavedFileIsPrivateWhateverItWasBefore) {
  fs::create_directories(file.parent_path());
  write_text(file, "welcome_seen = true\n");
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(save_config_to(file, AppConfig{}));
  // The file was 0644 before. The saved one takes its place with its own permissions, so the wider
  // ones do not carry over.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_text(file), default_document());
}

// ---- the running copy ----

TEST_F(ConfigFile, StoreSavesBeforeItReplaces) {
  ConfigStore store(AppConfig{}, file);
  AppConfig next;
  next.extractor = "hdrezka";
  next.anilib_token = "secret";
  // The record holds a token, which is why the mode is checked as well as the content and the copy
  // in memory.
  ASSERT_TRUE(store.set(next));
  EXPECT_EQ(store.get(), next);
  EXPECT_EQ(parse_config_toml(read_text(file)).value(), next);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(ConfigFile, StoreKeepsBothCopiesWhenTheRenameFails) {
  AppConfig old_config;
  old_config.quality = 360;
  ASSERT_TRUE(save_config_to(file, old_config));
  const std::string old_text = read_text(file);

  ConfigStore store(old_config, file, failing_rename());
  AppConfig next = old_config;
  next.quality = 1080;
  auto set = store.set(next);
  ASSERT_FALSE(set);
  // The store passes on the bare cause, while save_config_to puts "write" and the path in front of
  // the same failure.
  EXPECT_EQ(set.error().full(), "Input/output error");  // the system's own text, no context
  EXPECT_EQ(store.get(), old_config);
  EXPECT_EQ(read_text(file), old_text);
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigFile, StoreRefusesAnUnwritableRecord) {
  ConfigStore store(AppConfig{}, file);
  AppConfig next;
  // With all bits set this is the largest unsigned 64-bit value, past the signed range of the
  // writer. Because writing TOML comes first, neither the memory nor the disk changes and no file
  // appears.
  next.chunk_size = ~0ull;
  auto set = store.set(next);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().full(), "out-of-range value for u64 type");
  EXPECT_EQ(store.get(), AppConfig{});
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ConfigFile, StoreWithoutFileAndInMemoryEdits) {
  // Without a path, set() changes the copy in memory and still reports success.
  ConfigStore store(AppConfig{});
  AppConfig next;
  next.quality = 144;
  ASSERT_TRUE(store.set(next));
  EXPECT_EQ(store.get().quality, 144u);

  store.set_file(file);
  ASSERT_TRUE(store.set(next));
  // edit() changes the copy in memory without saving. The file keeps the record from the set()
  // just before, whose extractor is still the default.
  store.edit([](AppConfig& c) { c.extractor = "animevost"; });
  EXPECT_EQ(store.get().extractor, "animevost");
  EXPECT_EQ(parse_config_toml(read_text(file)).value().extractor, "yummy_anime");  // not saved
}

TEST_F(ConfigFile, ConcurrentChangesLeaveFileAndMemoryAlike) {
  ConfigStore store(AppConfig{}, file);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 6; ++t) {
    threads.emplace_back([&store, t] {
      for (unsigned i = 0; i < 15; ++i) {
        AppConfig next;
        // The values run from 0 to 14 for thread 0 up to 500 to 514 for thread 5, so no two
        // records are equal and the final comparison can tell them apart.
        next.quality = t * 100 + i;
        // Length and letter vary with the thread, from 200 to 399 characters, so a file mixed from
        // two saves would not match the record in memory.
        next.shikimori_user = std::string(200 + t * 37 + i, 'a' + static_cast<char>(t));
        ASSERT_TRUE(store.set(next));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Which record wins is left open, but it must be the same one in both places. Saving and
  // replacing have to happen as one step for that: if two calls could interleave, the file could
  // keep one record and the memory another.
  EXPECT_EQ(parse_config_toml(read_text(file)).value(), store.get());
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"config.toml"});
}

}  // namespace
}  // namespace korvel_parser::config
