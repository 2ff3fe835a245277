/*
 * Keeps compiled address patterns paired with their players and picks a player by trying the
 * patterns one after another. add compiles before it stores, so find meets no pattern that failed
 * to compile.
 */
#include "parser/players/player.hpp"

#include "parser/text/regex.hpp"

namespace korvel_parser::player {

struct Registry::Entry {
  regex::Regex pattern;
  std::shared_ptr<const HostPlayer> player;
};

// These are defined here because Entry is incomplete in the header, and destroying or moving the
// vector needs the full type.
Registry::Registry() = default;
Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

korvel_core::Status Registry::add(std::string_view pattern, std::shared_ptr<const HostPlayer> player) {
  auto compiled = regex::Regex::compile(pattern);
  if (!compiled) return std::unexpected(std::move(compiled).error());
  entries_.push_back(Entry{std::move(*compiled), std::move(player)});
  return {};
}

std::shared_ptr<const HostPlayer> Registry::find(std::string_view url) const {
  // Order matters: where two patterns match one address, the one added earlier wins.
  for (const Entry& entry : entries_)
    if (entry.pattern.is_match(url)) return entry.player;
  return nullptr;
}

std::size_t Registry::size() const noexcept { return entries_.size(); }

const Registry& builtin() {
  // No video host is read yet: every source without videos of its own finds no player.
  static const Registry registry;
  return registry;
}

}  // namespace korvel_parser::player
