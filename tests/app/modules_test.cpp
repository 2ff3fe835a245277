// The modules beside the executable hold only their own code: every other function and global of
// the program is the executable's, which exports it, so that each exists once in the process (a
// second copy is constructed and destroyed twice, and its callers may reach either).
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/app/program_copy.hpp"
#include "tests/support/process.hpp"

namespace korvel_test {
namespace {

// The program's symbols that the module defines itself, strongly (functions, data, read-only
// data, uninitialised data), minus those whose names begin with one of `own`.
std::vector<std::string> program_symbols(const std::string& module, const std::vector<std::string>& own, int& read) {
  auto listed = run_command({"/usr/bin/env", "nm", "-C", "--defined-only", build_dir() + "/" + module});
  EXPECT_EQ(listed.status, 0) << module << ": " << listed.err;
  std::vector<std::string> found;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    // "{address} {type} {name}"
    auto first = line.find(' ');
    if (first == std::string::npos || first + 3 > line.size()) continue;
    char type = line[first + 1];
    std::string name = line.substr(first + 3);
    ++read;
    if (std::string("TDBRG").find(type) == std::string::npos) continue;
    if (!name.starts_with("korvel_") || name.starts_with("korvel_module_")) continue;
    bool mine = false;
    for (const auto& prefix : own) mine = mine || name.starts_with(prefix);
    if (!mine) found.push_back(name);
  }
  return found;
}

TEST(Modules, HoldNoSecondCopyOfTheProgram) {
  struct Case {
    std::string module;
    std::vector<std::string> own;
  };
  const std::vector<Case> cases = {
      {"libkorvel-player.so", {"korvel_player::native::"}},
      {"libkorvel-shell.so", {"korvel_ru::app::open_gtk_display(", "korvel_ru::app::run_gtk_shell("}},
  };
  for (const auto& c : cases) {
    int read = 0;
    auto copies = program_symbols(c.module, c.own, read);
    EXPECT_GT(read, 100) << c.module << " was not read";
    EXPECT_TRUE(copies.empty()) << c.module << " defines " << copies.size() << " of the executable's symbols, e.g.\n"
                                << fmt::format("{}", fmt::join(copies.begin(), copies.begin() + std::min<std::size_t>(copies.size(), 8), "\n"));
  }
}

// The executable of one version beside a module of another (an update that brought only the
// executable): the module is refused by name before any of its code runs.
TEST(Modules, AModuleOfAnotherVersionIsNeverLoaded) {
  auto dir = std::filesystem::path(make_temp_dir("korvel-modules-"));
  ASSERT_FALSE(copy_program_file("korvel", dir, "0.2.9").empty());
  ASSERT_FALSE(copy_program_file("libkorvel-player.so", dir).empty());
  auto player = [&] { return run_command({(dir / "korvel").string(), "--player", "--url", "http://127.0.0.1:9/none"}); };
  auto refused = player();
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(fmt::format("cannot load module {}: it belongs to version 0.2.7, this program is version 0.2.9",
                                         (dir / "libkorvel-player.so").string())),
            std::string::npos)
      << refused.err;

  // The module of the same version loads (the player then fails on its missing control socket).
  ASSERT_FALSE(copy_program_file("libkorvel-player.so", dir, "0.2.9").empty());
  auto loaded = player();
  EXPECT_EQ(loaded.err.find("cannot load module"), std::string::npos) << loaded.err;
  EXPECT_FALSE(loaded.err.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel_test
