/*
 * Runs the whole-file read, map and write helpers, the clean-up of stale temporaries and the
 * private-file helpers against real files in a temporary folder. Reads and maps answer in two
 * layers: the outer one holds an error, the inner one is empty when the file is absent. Writes go
 * through a temporary and a rename, so several tests also list the folder to see that only the
 * expected names remain.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/process.hpp"

namespace korvel_platform {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no set order, while the tests compare whole
// lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type that st_mode also carries, leaving a value such as 0600. A failed
// stat marks the test as failed but goes on, and the zeroed struct then gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// gtest builds a new fixture for each test, so no test sees another's files. `target` is
// initialised from `dir`, so the order of the two members matters.
class Files : public ::testing::Test {
 protected:
  fs::path dir = korvel_test::make_temp_dir("korvel-files-");
  fs::path target = dir / "inbox.json";
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Files, ReadTellsAMissingFileFromAFailedRead) {
  // The length 3 keeps the zero byte and the `b` after it; a string made from the literal alone
  // would end at `a`.
  std::ofstream(target, std::ios::binary) << std::string("a\0b", 3);
  auto text = read_file(target);
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, std::string("a\0b", 3));

  // The second path runs through a regular file, which the system reports as "not a directory" and
  // not as "no such file"; both count as missing, so the outer result is good and the inner one
  // empty.
  for (const fs::path& missing : {dir / "none.json", target / "below-a-file"}) {
    auto none = read_file(missing);
    ASSERT_TRUE(none) << missing;
    EXPECT_FALSE(*none) << missing;
  }
  // A folder is there but can't be read as a file, so this is an error in the outer result and not
  // an empty inner one.
  auto folder = read_file(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory");
  EXPECT_EQ(folder.error().kind(), korvel_core::ErrorKind::io);
}

// A mapped file holds the bytes the file had when it was mapped, also once the file is replaced
// the way files we own are; missing files and folders are told apart as the read tells them.
TEST_F(Files, MappedFilesKeepTheirBytes) {
  std::ofstream(target, std::ios::binary) << std::string("a\0b", 3);
  auto mapped = MappedFile::open(target);
  ASSERT_TRUE(mapped && *mapped);
  EXPECT_EQ((*mapped)->bytes(), std::string_view("a\0b", 3));
  // The rename gives the name to a new file and leaves the old one's data alive while it is
  // mapped. Writing into the same file instead could change the bytes under the mapping.
  ASSERT_TRUE(write_file_whole(target, "new text", {}));
  EXPECT_EQ((*mapped)->bytes(), std::string_view("a\0b", 3));
  MappedFile moved = std::move(**mapped);
  EXPECT_EQ(moved.bytes(), std::string_view("a\0b", 3));
  // The move hands the mapping over, so the source has no bytes left to show.
  EXPECT_TRUE((*mapped)->bytes().empty());

  // mmap refuses a length of zero, so an empty file is a case of its own: present, with no bytes,
  // unlike a missing one.
  std::ofstream(dir / "empty.json", std::ios::binary) << "";
  auto empty = MappedFile::open(dir / "empty.json");
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->bytes().empty());

  for (const fs::path& missing : {dir / "none.json", target / "below-a-file"}) {
    auto none = MappedFile::open(missing);
    ASSERT_TRUE(none) << missing;
    EXPECT_FALSE(*none) << missing;
  }
  auto folder = MappedFile::open(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory");
  EXPECT_EQ(folder.error().kind(), korvel_core::ErrorKind::io);
}

TEST_F(Files, WriteReplacesTheFileAndLeavesNothingBeside) {
  // The old text is the longer one, so any bytes left over from it would show up after `new`.
  std::ofstream(target) << "old and longer";
  ASSERT_TRUE(write_file_whole(target, "new"));
  EXPECT_EQ(read_file(target).value().value(), "new");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"inbox.json"});
}

TEST_F(Files, ANamedTemporaryLeftOverIsEmptiedAndUsed) {
  const fs::path temporary = dir / "inbox.json.tmp";
  std::ofstream(temporary) << "left by a write that died, longer than the new text";
  // Without truncation the leftover's tail would follow the three new bytes into the target. The
  // rename then uses up the temporary's name, so the folder lists one file.
  ASSERT_TRUE(write_file_whole(target, "new", {.temporary = temporary, .mode = 0644, .exact_mode = false, .rename = {}}));
  EXPECT_EQ(read_file(target).value().value(), "new");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"inbox.json"});
}

TEST_F(Files, TheModeIsExactOnlyWhenAsked) {
  // The mask takes the owner's write bit from a newly created file: 0600 & ~0277 = 0400. The exact
  // mode must come out as 0600 in spite of it.
  const mode_t old_mask = ::umask(0277);
  auto plain = write_file_whole(target, "x", {.temporary = {}, .mode = 0600, .exact_mode = false, .rename = {}});
  auto exact = write_file_whole(dir / "config.toml", "x", {.temporary = {}, .mode = 0600, .exact_mode = true, .rename = {}});
  ::umask(old_mask);
  // Asserted only once the old mask is back, since a failed assertion leaves the test at once and
  // would keep 0277 for the rest of the process.
  ASSERT_TRUE(plain);
  ASSERT_TRUE(exact);
  EXPECT_EQ(mode_of(target), 0400u);
  EXPECT_EQ(mode_of(dir / "config.toml"), 0600u);
}

TEST_F(Files, AFailureSaysWhereItStoppedAndLeavesTheOldFile) {
  std::ofstream(target) << "old";
  // Takes the place of the real rename and always fails, so the new text has already been written
  // when the failure comes. The temporary must then go and the target keep its old text.
  RenameStep refuse = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::io_error); };
  auto renamed = write_file_whole(target, "new", {.temporary = {}, .mode = 0644, .exact_mode = false, .rename = refuse});
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().step, WriteFailure::Step::rename);
  EXPECT_EQ(renamed.error().error, std::errc::io_error);
  EXPECT_EQ(read_file(target).value().value(), "old");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"inbox.json"});

  auto no_folder = write_file_whole(dir / "missing" / "inbox.json", "new");
  ASSERT_FALSE(no_folder);
  // The temporary can't be created in a folder that doesn't exist, so the failure belongs to the
  // write step and the rename is never reached.
  EXPECT_EQ(no_folder.error().step, WriteFailure::Step::write);
  EXPECT_EQ(no_folder.error().error, std::errc::no_such_file_or_directory);

  fs::create_directory(dir / "inbox.json.tmp");  // a temporary that cannot be opened
  auto blocked = write_file_whole(target, "new", {.temporary = dir / "inbox.json.tmp", .mode = 0644, .exact_mode = false, .rename = {}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().step, WriteFailure::Step::write);
  EXPECT_EQ(read_file(target).value().value(), "old");
}

}  // namespace
}  // namespace korvel_platform

namespace korvel_platform {
namespace {

TEST_F(Files, StaleTemporariesOfEndedProcessesAreRemoved) {
  const pid_t dead = korvel_test::ended_pid();
  const std::vector<std::string> stale = {fmt::format("config.toml.tmp-{}-0", dead),
                                          fmt::format("notifications.json.tmp-{}-17", dead)};
  const std::vector<std::string> kept = {
      fmt::format("config.toml.tmp-{}-3", ::getpid()),  // a write of this process, in flight
      "config.toml.tmp-1-0",                            // init runs: not a dead writer's
      "config.toml",
      fmt::format("config.toml.tmp-{}", dead),          // not our form: no counter
      fmt::format("config.toml.tmp-{}-x", dead),
      fmt::format(".tmp-{}-0", dead),                   // no target name
      "notes.tmp-abc-1",
  };
  for (const auto& name : stale) std::ofstream(dir / name) << "token = \"secret\"";
  for (const auto& name : kept) std::ofstream(dir / name) << "x";
  // The name fits the stale form and carries the ended process's number, yet a folder stays: the
  // name alone doesn't decide.
  fs::create_directory(dir / fmt::format("folder.tmp-{}-1", dead));

  EXPECT_EQ(remove_stale_temporaries(dir), stale.size());
  auto expected = kept;
  expected.push_back(fmt::format("folder.tmp-{}-1", dead));
  // The folder's name was added at the end, and names_in gives its list sorted.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
  // A folder that isn't there counts as nothing to remove.
  EXPECT_EQ(remove_stale_temporaries(dir / "missing"), 0u);
}

TEST_F(Files, PrivateFoldersAndFiles) {
  ::umask(022);
  // Neither `config` nor `korvel` exists yet, so the call has to make the parent as well.
  auto folder = dir / "config" / "korvel";
  ASSERT_TRUE(make_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  // One an older version made readable by everyone is closed up; a second call changes nothing.
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(make_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_TRUE(make_private_folder(folder));
  std::ofstream(dir / "plain") << "x";
  EXPECT_FALSE(make_private_folder(dir / "plain"));

  auto db = folder / "library.db";
  ASSERT_TRUE(make_private_file(db));
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(fs::file_size(db), 0u);
  // Opening the existing file for output keeps its mode and leaves four bytes in it, which the
  // size check after the second call looks for.
  std::ofstream(db) << "kept";
  ::chmod(db.c_str(), 0644);
  ASSERT_TRUE(make_private_file(db));
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(fs::file_size(db), 4u) << "an existing file keeps its bytes";
  EXPECT_FALSE(make_private_file(dir / "no-folder" / "library.db"));

  auto wal = folder / "library.db-wal";
  // An absent file is a success here and isn't created, unlike with make_private_file.
  ASSERT_TRUE(restrict_file_if_present(wal));
  EXPECT_FALSE(fs::exists(wal));
  std::ofstream(wal) << "w";
  ::chmod(wal.c_str(), 0664);
  ASSERT_TRUE(restrict_file_if_present(wal));
  EXPECT_EQ(mode_of(wal), 0600u);
}

}  // namespace
}  // namespace korvel_platform
