// The modules beside the executable hold only their own code: every other function and global of
// the program is the executable's, which exports it, so that each exists once in the process (a
// second copy is constructed and destroyed twice, and its callers may reach either).
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvel_test
