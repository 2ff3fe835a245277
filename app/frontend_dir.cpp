/*
 * Looks for a folder holding "index.html" and passes the first match on through an environment
 * variable, which run_desktop has settled before the server starts because setenv must not race
 * with threads reading the environment.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/entry.hpp"
#include "core/utf8.hpp"
#include "platform/executable.hpp"

namespace korvel_ru {
namespace {

namespace fs = std::filesystem;

bool variable_set() {
  const char* value = std::getenv("KORVEL_FRONTEND_DIST");
  return value && korvel_core::utf8::is_valid(value);
}

// A folder whose "index.html" (of any kind) can be looked at.
bool holds_index(const fs::path& folder) {
  std::error_code ec;
  auto status = fs::status(folder / "index.html", ec);
  return !ec && status.type() != fs::file_type::not_found;
}

bool try_candidate(const fs::path& folder) {
  if (!holds_index(folder)) return false;
  ::setenv("KORVEL_FRONTEND_DIST", folder.c_str(), 1);
  return true;
}

// The executable's folder's grandparent, when the path has that many ancestors.
std::optional<fs::path> third_ancestor(fs::path path) {
  // Example: /opt/app/bin/korvel goes to /opt/app/bin, /opt/app, then /opt. The root is its own
  // parent, so a shorter path yields nothing.
  for (int i = 0; i < 3; ++i) {
    if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
    path = path.parent_path();
  }
  return path;
}

}  // namespace

void find_frontend_dir() {
  if (variable_set()) return;
  if (auto exe = korvel_platform::executable_path())
    if (auto base = third_ancestor(*exe)) try_candidate(*base / "frontend" / "dist");
  // Tells whether the candidate above was taken; one whose path is not UTF-8 counts as unset, and
  // the search goes on.
  if (variable_set()) return;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return;
  if (try_candidate(cwd / "frontend" / "dist")) return;
  try_candidate(cwd / "korvel-ru" / "frontend" / "dist");
}

}  // namespace korvel_ru
