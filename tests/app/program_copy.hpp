// A copy of the built program in a folder of its own, the executable with its two modules, each
// of them stripped of its debugging information (a few MB instead of a few hundred) and, when
// asked, holding another version text: a build of another version, as an update brings it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/server/update/update_support.hpp"
#include "tests/support/process.hpp"

namespace korvel_test {

inline constexpr std::string_view built_version = "0.2.7";
inline const char* const program_files[] = {"korvel", "libkorvel-player.so", "libkorvel-shell.so"};

inline std::string with_version(std::string bytes, std::string_view from, std::string_view to) {
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
    bytes.replace(at, from.size(), to);
  return bytes;
}

// Writes `file` of the build into `dir`, its version text changed to `version`; empty when the
// copy failed.
inline std::string copy_program_file(const std::string& file, const std::filesystem::path& dir,
                                     std::string_view version = built_version) {
  std::filesystem::create_directories(dir);
  auto target = dir / file;
  auto stripped = run_command({"objcopy", "--strip-debug", build_dir() + "/" + file, target.string()},
                              std::chrono::seconds(120));
  if (stripped.status != 0) return {};
  auto bytes = update::read_file(target);
  if (version != built_version) {
    bytes = with_version(std::move(bytes), built_version, version);
    update::write_file(target, bytes);
  }
  ::chmod(target.c_str(), file == "korvel" ? 0755 : 0644);
  return bytes;
}

}  // namespace korvel_test
