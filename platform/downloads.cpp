/*
 * Finds the Downloads folder by trying an environment variable, then the user-dirs file, then a
 * default below the profile folder. downloads_dir reads the file, and user_dirs_download works on
 * its text alone: quoted_value undoes the quotes and escapes of a matching line and from_value
 * resolves "$HOME". A step that gives nothing falls through to the next, so an unreadable file is
 * no error.
 */
#include "platform/downloads.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/utf8.hpp"
#include "platform/folders.hpp"

namespace korvel_platform {
namespace {

std::string_view trim(std::string_view text) {
  // getline leaves the `\r` of a CRLF line ending in place, so it is trimmed as well.
  const auto space = " \t\r";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// The value of one `XDG_DOWNLOAD_DIR="..."` line: the text between the quotes, backslash
// escapes undone, as the shell reads it.
std::optional<std::string> quoted_value(std::string_view rest) {
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // value.
    if (c == '\\' && i + 1 < rest.size()) {
      value += rest[++i];
    } else if (c == '"') {
      return value;
    } else {
      value += c;
    }
  }
  return std::nullopt;  // no closing quote
}

std::optional<std::filesystem::path> from_value(const std::string& value,
                                                const std::optional<std::filesystem::path>& home) {
  std::string_view v = value;
  // "$HOMEWORK/x" has 'W' at index 5, so it is not taken for the home folder and is refused below
  // as not absolute.
  if (v.starts_with("$HOME") && (v.size() == 5 || v[5] == '/')) {
    if (!home) return std::nullopt;
    std::string_view rest = v.substr(5);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // "$HOME" and "$HOME/" both give the home folder itself.
    return rest.empty() ? *home : join_path(*home, rest);
  }
  if (v.starts_with('/')) return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_dirs_download(std::string_view text,
                                                        const std::optional<std::filesystem::path>& home) {
  std::optional<std::filesystem::path> found;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    std::string_view line = trim(raw);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    auto value = quoted_value(line.substr(key.size()));
    if (!value) continue;
    // A line that cannot be used leaves an earlier good one standing.
    if (auto path = from_value(*value, home)) found = std::move(path);
  }
  return found;
}

std::optional<std::filesystem::path> downloads_dir() {
  if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env && *env == '/' && korvel_core::utf8::is_valid(env))
    return std::filesystem::path(env);
  auto home = profile_dir();
  std::optional<std::filesystem::path> config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/' && korvel_core::utf8::is_valid(xdg))
    config = std::filesystem::path(xdg);
  else if (home)
    config = join_path(*home, ".config");
  if (config) {
    std::ifstream file(join_path(*config, "user-dirs.dirs"));
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      if (auto path = user_dirs_download(text.str(), home)) return path;
    }
  }
  if (home) return join_path(*home, "Downloads");
  return std::nullopt;
}

}  // namespace korvel_platform
