/*
 * Checks the last step of a download, which moves the finished file under its final name, and the
 * removal of the work folder afterwards. place_file makes the target folder, picks a free name and
 * returns the path it used; remove_work_folder deletes one job's folder and tidies up the parent.
 * The tests use real folders, and one of them needs a second file system so that a plain rename
 * cannot do the move.
 */
#include "server/downloads/download_place.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/process.hpp"

namespace korvel_server::download {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary and closes at the end of the statement, so the text is in the file
// before the next line uses it.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DownloadPlace, NeverOverAnExistingFile) {
  fs::path root = korvel_test::make_temp_dir("korvel-place-");
  fs::path work = root / "work";
  fs::create_directories(work);
  fs::path folder = root / "out" / "naruto";  // made by the first placement

  std::string names[4];
  for (int i = 0; i < 4; ++i) {
    // The part file is written anew in each round because placing it moves it away. Its number
    // later tells which round ended up under which name.
    write(work / "part.mp4", "episode " + std::to_string(i));
    auto placed = place_file(work / "part.mp4", folder, "naruto-s01e05.mp4");
    ASSERT_TRUE(placed) << placed.error().full();
    names[i] = placed->filename().string();
    EXPECT_FALSE(fs::exists(work / "part.mp4"));
  }
  EXPECT_EQ(names[0], "naruto-s01e05.mp4");
  EXPECT_EQ(names[1], "naruto-s01e05-2.mp4");
  EXPECT_EQ(names[2], "naruto-s01e05-3.mp4");
  EXPECT_EQ(names[3], "naruto-s01e05-4.mp4");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read(folder / names[i]), "episode " + std::to_string(i));
  fs::remove_all(root);
}

TEST(DownloadPlace, AFolderThatCannotBeMadeIsAnError) {
  fs::path root = korvel_test::make_temp_dir("korvel-place-");
  write(root / "part.mp4", "x");
  write(root / "blocker", "a file where the folder would go");
  // "blocker" is a regular file, so no folder can be made below it, whatever rights the test runs
  // with.
  auto placed = place_file(root / "part.mp4", root / "blocker" / "title", "a.mp4");
  ASSERT_FALSE(placed);
  EXPECT_TRUE(placed.error().message().starts_with("create " + (root / "blocker" / "title").string())) << placed.error().full();
  // A failed placement leaves the finished download where it was.
  EXPECT_TRUE(fs::exists(root / "part.mp4"));
  fs::remove_all(root);
}

// /dev/shm is another file system than the temporary folder on most machines; where it is not,
// the move is a plain one and the test shows nothing more than the one above.
TEST(DownloadPlace, AcrossFileSystemsTheNameOnlyEverShowsAWholeFile) {
  struct stat tmp_stat {}, shm_stat{};
  fs::path root = korvel_test::make_temp_dir("korvel-place-");
  // Equal device numbers mean one file system, where a rename would do and no copy would be
  // tested.
  if (stat(root.c_str(), &tmp_stat) != 0 || stat("/dev/shm", &shm_stat) != 0 || tmp_stat.st_dev == shm_stat.st_dev)
    GTEST_SKIP() << "no second file system to move across";
  fs::path work = fs::path("/dev/shm") / root.filename() / "7-1";
  fs::create_directories(work);
  write(work / "part.mp4", std::string(1 << 20, 'v'));
  write(root / "a.mp4", "already here");

  auto placed = place_file(work / "part.mp4", root, "a.mp4");
  ASSERT_TRUE(placed) << placed.error().full();
  EXPECT_EQ(placed->filename(), "a-2.mp4");
  // 1 << 20 is 1 MiB, so a copy cut short would show in the size.
  EXPECT_EQ(read(root / "a-2.mp4").size(), 1u << 20);
  EXPECT_EQ(read(root / "a.mp4"), "already here");
  int entries = 0;
  // The iterator also lists names that begin with a dot, so a temporary copy would count as a
  // third entry beside a.mp4 and a-2.mp4.
  for (const auto& entry : fs::directory_iterator(root)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // no hidden copy left behind
  fs::remove_all(work.parent_path());
  fs::remove_all(root);
}

TEST(DownloadPlace, RemovingAWorkFolderTakesItsEmptyParentAlong) {
  fs::path root = korvel_test::make_temp_dir("korvel-place-");
  fs::path parent = root / "korvel-part";
  fs::create_directories(parent / "1-100");
  fs::create_directories(parent / "2-200");
  write(parent / "1-100" / "seg00000.ts", "x");
  // The folder goes with the segment in it, but the parent goes only once it is empty: here 2-200
  // still keeps it.
  remove_work_folder(parent / "1-100");
  EXPECT_FALSE(fs::exists(parent / "1-100"));
  EXPECT_TRUE(fs::exists(parent));  // another job still works there
  remove_work_folder(parent / "2-200");
  EXPECT_FALSE(fs::exists(parent));
  fs::remove_all(root);
}

}  // namespace
}  // namespace korvel_server::download
