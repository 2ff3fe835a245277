/*
 * Reads service addresses from TOML over the built-in ones and holds the set the process uses. The
 * loader reads the file, and the parser matches each root key to a member of Endpoints, whose type
 * decides between a single address and a fixed-length list; both end in read_address, which checks
 * the form. Loading does not change the set in use: that takes a call to install, which swaps a
 * shared pointer under a mutex, and current hands out copies of that pointer.
 */
#include "parser/config/endpoints.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>
#include <toml++/toml.h>

#include "parser/config/config_detail.hpp"
#include "parser/config/config_file.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace korvel_parser::endpoints {
namespace {

using Members = boost::describe::describe_members<Endpoints, boost::describe::mod_public>;
using korvel_parser::config::detail::found;

// The services whose lists have a fixed length, and whether their addresses are folders.
struct ListRule {
  std::string_view name;
  std::size_t count;
  bool folders;
};
// Every list member of Endpoints needs a row here under its exact name, because list_rule
// dereferences its search result without a test for "not found".
constexpr ListRule list_rules[] = {{"shikimori", 5, false}, {"anilib_me_video_servers", 3, true}, {"updater", 2, false}};

const ListRule& list_rule(std::string_view name) {
  return *std::find_if(std::begin(list_rules), std::end(list_rules), [&](const auto& r) { return r.name == name; });
}

bool has_scheme(std::string_view address, std::string_view& rest) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (address.starts_with(scheme)) {
      rest = address.substr(scheme.size());
      return true;
    }
  }
  return false;
}

// Refuses spaces, control characters and DEL. The bytes are taken as unsigned so that those from
// 0x80 up do not count as control characters.
bool clean(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

// "https://host[:port]", nothing after the host.
bool is_origin(std::string_view address) {
  std::string_view host;
  return has_scheme(address, host) && !host.empty() && clean(host) && host.find_first_of("/?#") == host.npos;
}

// "https://host[:port]/path/", ending in "/".
bool is_folder(std::string_view address) {
  std::string_view rest;
  // Ending in "/" also means that `rest` is not empty and that the search below finds a slash.
  if (!has_scheme(address, rest) || !clean(rest) || !rest.ends_with('/')) return false;
  std::size_t slash = rest.find('/');
  return slash > 0 && rest.substr(0, slash).find_first_of("?#") == rest.npos;
}

struct Failure {
  std::string message;
  std::string path;
  toml::source_position at;
};

std::optional<Failure> read_address(const toml::node& node, std::string path, bool folder, std::string& out) {
  const auto* text = node.as_string();
  if (!text) return Failure{fmt::format("invalid type: {}, expected a string", found(node)), path, node.source().begin};
  if (folder ? !is_folder(text->get()) : !is_origin(text->get()))
    return Failure{fmt::format("invalid value: {}, expected {}", found(node),
                               folder ? "an http or https address ending in \"/\""
                                      : "an http or https address with no path"),
                   path, node.source().begin};
  out = text->get();
  return std::nullopt;
}

// Chosen for plain string members, which hold origins; the overload below takes the lists. The
// call in parse_endpoints_toml picks between them by the member's type.
std::optional<Failure> read_member(const toml::node& node, std::string_view name, std::string& out) {
  return read_address(node, std::string(name), false, out);
}

std::optional<Failure> read_member(const toml::node& node, std::string_view name, std::vector<std::string>& out) {
  const ListRule& rule = list_rule(name);
  const auto* array = node.as_array();
  if (!array)
    return Failure{fmt::format("invalid type: {}, expected a sequence", found(node)), std::string(name),
                   node.source().begin};
  // The length is checked before the elements, so the loop below can index up to `rule.count`.
  if (array->size() != rule.count)
    return Failure{fmt::format("invalid length {}, expected {} addresses", array->size(), rule.count),
                   std::string(name), node.source().begin};
  std::vector<std::string> addresses(rule.count);
  for (std::size_t i = 0; i < rule.count; ++i)
    if (auto failure = read_address(*array->get(i), fmt::format("{}[{}]", name, i), rule.folders, addresses[i]))
      return failure;
  out = std::move(addresses);
  return std::nullopt;
}

std::string known_services() {
  std::string list = "one of ";
  bool first = true;
  boost::mp11::mp_for_each<Members>([&](auto member) {
    list += fmt::format("{}`{}`", first ? "" : ", ", member.name);
    first = false;
  });
  return list;
}

// A function-local static is built on first use, and C++ makes that initialisation thread-safe, so
// the order of start-up between source files does not matter.
std::mutex& current_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Touch the slot with current_mutex held. It starts with the built-in addresses, so current
// returns a usable set before install has run.
std::shared_ptr<const Endpoints>& current_slot() {
  static std::shared_ptr<const Endpoints> slot = std::make_shared<const Endpoints>();
  return slot;
}

}  // namespace

korvel_core::Result<Endpoints> parse_endpoints_toml(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return korvel_core::fail(fmt::format("{} at line {} column {}", error.description(), at.line, at.column),
                             korvel_core::ErrorKind::parse);
  }
  // The table keeps its keys sorted; report the first failure in the text's own order.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, value] : root) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& x = a.first->source().begin;
    const auto& y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });

  // Starts with the built-in addresses; keys in the text replace them one by one.
  Endpoints endpoints;
  for (const auto& [key, value] : entries) {
    std::optional<Failure> failure;
    bool known = false;
    boost::mp11::mp_for_each<Members>([&](auto member) {
      if (key->str() != member.name) return;
      known = true;
      failure = read_member(*value, member.name, endpoints.*member.pointer);
    });
    // Unlike the configuration reader, this one fails on an unknown key, so a misspelt service
    // name does not quietly leave the built-in address in use. The path stays empty because the
    // message already names the key.
    if (!known)
      failure = Failure{fmt::format("unknown service `{}`, expected {}", key->str(), known_services()), "",
                        key->source().begin};
    if (failure) {
      std::string where = failure->path.empty() ? "" : failure->path + ": ";
      return korvel_core::fail(
          fmt::format("{}{} at line {} column {}", where, failure->message, failure->at.line, failure->at.column),
          korvel_core::ErrorKind::parse);
    }
  }
  return endpoints;
}

korvel_core::Result<Endpoints> load_endpoints_from(const std::filesystem::path& path) {
  auto text = korvel_platform::read_file(path);
  if (!text) return korvel_core::fail(fmt::format("read {}", path.string()), text.error());
  // The outer result is the read itself, the inner optional tells whether there was a file. An
  // empty file is different: it is parsed, and gives the built-in addresses too.
  if (!*text) return Endpoints{};
  auto endpoints = parse_endpoints_toml(**text);
  if (!endpoints) return korvel_core::fail(fmt::format("parse TOML at {}", path.string()), endpoints.error());
  return endpoints;
}

korvel_core::Result<Endpoints> load_endpoints() {
  return load_endpoints_from(korvel_platform::join_path(config::config_dir(), "endpoints.toml"));
}

std::shared_ptr<const Endpoints> current() {
  std::lock_guard lock(current_mutex());
  // Returns a copy of the pointer, so a caller keeps its set alive and unchanged even if install
  // replaces it meanwhile.
  return current_slot();
}

void install(Endpoints endpoints) {
  // Built before the lock is taken, so the mutex is not held while memory is allocated.
  auto installed = std::make_shared<const Endpoints>(std::move(endpoints));
  std::lock_guard lock(current_mutex());
  current_slot() = std::move(installed);
}

}  // namespace korvel_parser::endpoints
