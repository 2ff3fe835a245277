// The position file's form, its refresh rate and the files it will not write through.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "player/native/app/player.hpp"
#include "player/native/app/position_file.hpp"
#include "tests/support/process.hpp"

namespace korvel_player::native::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes, so a stray line end would show in a comparison. A file that
// cannot be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PositionFile, ThreeDecimalsEachAndNoLineEnd) {
  EXPECT_EQ(format_position(754.12, 1440), "754.120 1440.000");
  EXPECT_EQ(format_position(0, 0), "0.000 0.000");
  // The digits are rounded, not cut: 2.9999 becomes 3.000. The double nearest 1.0005 lies just
  // below it, so it rounds down to 1.000.
  EXPECT_EQ(format_position(1.0005, 2.9999), "1.000 3.000");
  fs::path dir = korvel_test::make_temp_dir();
  fs::path file = dir / "p.pos";
  ASSERT_TRUE(write_position_file(file, 12345.678, 20000));
  ASSERT_TRUE(write_position_file(file, 1.5, 3));  // shorter: nothing of the old text stays
  EXPECT_EQ(read(file), "1.500 3.000");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // position_file_path() builds on this variable, which belongs to the whole process, so it is
  // unset at the end to keep it out of later tests.
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  auto own = position_file_path();
  ASSERT_TRUE(own) << own.error().full();
  EXPECT_EQ(*own, dir / "korvel" / fmt::format("korvel-player-{}.pos", ::getpid()));
  // Nothing has been written under this folder yet: asking for the path is what creates it.
  ASSERT_EQ(::stat((dir / "korvel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is the user's alone";
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(PositionFile, ALinkOrAFolderInItsPlaceIsNotWrittenThrough) {
  fs::path dir = korvel_test::make_temp_dir();
  fs::path target = dir / "victim";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir / "link.pos");
  EXPECT_FALSE(write_position_file(dir / "link.pos", 1, 2));
  // The refusal alone would not show this: the target could have been emptied before the write
  // gave up.
  EXPECT_EQ(read(target), "keep");
  fs::create_directory(dir / "dir.pos");
  EXPECT_FALSE(write_position_file(dir / "dir.pos", 1, 2));
  // A FIFO nobody reads would hold the writer for ever.
  ASSERT_EQ(::mkfifo((dir / "fifo.pos").c_str(), 0600), 0);
  EXPECT_FALSE(write_position_file(dir / "fifo.pos", 1, 2));
}

TEST(PositionFile, RefreshesAtMostEveryTenthOfASecondWithTheClockClamped) {
  fs::path dir = korvel_test::make_temp_dir();
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  // Time is passed in by hand, so the test steps through the intervals without sleeping. The start
  // time counts as the last refresh: 99 ms later nothing happens, 100 ms later the first one runs.
  core::Clock::time_point start = core::Clock::time_point() + 100s;
  PlayerOptions options;
  options.url = "x";
  options.title = "T";
  PlayerApp app = make_player_app(options, core::make_shared_state(0.5f), start);
  app.shared->duration = 10;
  core::set_clock_base(*app.shared, 12);  // past the end: clamped in the file and the status
  periodic_refresh(app, start + 99ms);
  const fs::path file = position_file_path().value();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(app.shared->status.copy().running);
  periodic_refresh(app, start + 100ms);
  EXPECT_EQ(read(file), "10.000 10.000");
  auto status = app.shared->status.copy();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.title, "T");
  EXPECT_EQ(status.time_pos, 10);
  EXPECT_EQ(status.volume, 0.5f);
  EXPECT_EQ(status.profile, "balanced");
  EXPECT_EQ(status.fg_engine, "rife");
  core::set_clock_base(*app.shared, 3);
  periodic_refresh(app, start + 150ms);
  EXPECT_EQ(read(file), "10.000 10.000");
  // The interval runs from the last refresh carried out, at 100 ms. The call at 150 ms was skipped
  // and must not restart it, or this one would come only 50 ms later.
  periodic_refresh(app, start + 200ms);
  EXPECT_EQ(read(file), "3.000 10.000");
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(StatusRefresh, EndOfStreamAndEpisodeRequests) {
  PlayerOptions options;
  options.url = "x";
  core::Clock::time_point now = core::Clock::time_point() + 100s;
  PlayerApp app = make_player_app(options, core::make_shared_state(1.0f), now);
  app.shared->duration = 10;
  app.shared->eof = true;
  // The end-of-stream flag is not enough by itself; the clock must be near the duration too. With
  // 10 s, 0.4 s left is too early and 0.3 s left counts as the end.
  core::set_clock_base(*app.shared, 9.6);
  // Called directly, refresh_status has no rate limit, so the same time serves for all three
  // calls.
  refresh_status(app, now);
  EXPECT_FALSE(app.shared->status.copy().eof);  // the picture has not reached the end yet
  core::set_clock_base(*app.shared, 9.7);
  app.shared->episode_request.set("next");
  refresh_status(app, now);
  EXPECT_TRUE(app.shared->status.copy().eof);
  EXPECT_EQ(app.shared->status.copy().episode_action, "next");
  // The refresh moves the request into the status and empties its slot. The next refresh finds no
  // request and must leave the stored action alone.
  EXPECT_FALSE(app.shared->episode_request.copy());
  refresh_status(app, now);  // kept until a reader takes it
  EXPECT_EQ(app.shared->status.copy().episode_action, "next");
}

}  // namespace
}  // namespace korvel_player::native::app
