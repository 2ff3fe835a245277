/*
 * Holds one process-wide token under a mutex: a value set by the program wins over the environment
 * variable, and the header text is built anew on each read.
 */
#include "parser/players/anilib.hpp"

#include <cstdlib>
#include <mutex>

#include "core/utf8.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::players::anilib {
namespace {

struct Holder {
  std::mutex mutex;
  bool set = false;
  std::optional<std::string> token;
};

Holder& holder() {
  static Holder instance;
  return instance;
}

}  // namespace

void set_auth_token(std::optional<std::string_view> token) {
  auto& h = holder();
  std::lock_guard lock(h.mutex);
  // Marks even an empty token as set, so that clearing it stops auth_token from falling back to
  // the environment.
  h.set = true;
  h.token = token ? std::optional<std::string>(std::string(*token)) : std::nullopt;
}

std::optional<std::string> auth_token() {
  std::optional<std::string> token;
  {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    if (!h.set) {
      // Nothing writes the environment once threads run, so this one read is safe.
      if (const char* value = std::getenv("ANIMELIB_TOKEN")) h.token = value;
      h.set = true;
    }
    token = h.token;
  }
  // The checks work on the local copy, outside the lock. Invalid UTF-8 or blank text counts as no
  // token.
  if (!token || !korvel_core::utf8::is_valid(*token)) return std::nullopt;
  std::string_view trimmed = regex::trim_white_space(*token);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.starts_with("Bearer")) return std::string(trimmed);
  return "Bearer " + std::string(trimmed);
}

}  // namespace korvel_parser::players::anilib
