/*
 * Turns the update manifest into a Manifest that holds just this machine's package, and supplies
 * the version order and date form that go with it. parse_manifest works from the outside in: the
 * top-level members, then the entry that platform_key() selects, then that entry's modules. The
 * first fault ends the parse with an error, so a partly filled Manifest does not get out. Version
 * texts are split by read_version before is_newer_version compares them. The functions keep no
 * state between calls.
 */
#include "server/update/manifest.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/value.hpp"

namespace korvel_server::update {
namespace {

namespace json = korvel_core::json;

// A missing member and a null one both give nothing. A member of another type gives nothing too
// but sets `wrong`, which is not cleared here: the caller starts it at false and tests it after
// each call.
std::optional<std::string> optional_text(const json::Value& object, std::string_view key, bool& wrong) {
  const auto* v = object.find(key);
  if (!v || v->is_null()) return std::nullopt;
  auto text = v->as_string();
  if (!text) {
    wrong = true;
    return std::nullopt;
  }
  return std::string(*text);
}

// Reads exactly `n` digits starting at `at`. The bounds are checked first, so callers may ask
// beyond the end of the text; `out` is written only on success.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

struct Version {
  std::vector<std::uint64_t> numbers;
  std::string pre;  // empty: a release
};

std::optional<Version> read_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Cut before the search for '-', so that a dash inside the metadata does not start a
  // pre-release: "1.2.0+a-b" reads as 1.2.0.
  text = text.substr(0, text.find('+'));  // build metadata does not order
  Version v;
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  while (true) {
    auto dot = text.find('.');
    auto part = text.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first character that is not a digit, hence the test of `end`: "3rc"
    // is refused. An empty part, as in "1..2" or "1.", and a number beyond 64 bits are refused as
    // well.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    v.numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  while (v.numbers.size() < 3) v.numbers.push_back(0);
  return v;
}

// `what` names the file in the errors ("the package for linux-x86_64").
korvel_core::Result<PackageFile> package_file(const json::Value& entry, const std::string& what) {
  if (!entry.is_object()) return korvel_core::fail(fmt::format("update manifest: {} is not an object", what));
  const auto* url = entry.find("url");
  const auto* signature = entry.find("signature");
  if (!url || !url->as_string() || url->as_string()->empty())
    return korvel_core::fail(fmt::format("update manifest: {} has no url", what));
  if (!signature || !signature->as_string() || signature->as_string()->empty())
    return korvel_core::fail(fmt::format("update manifest: {} has no signature", what));
  return PackageFile{std::string(*url->as_string()), std::string(*signature->as_string())};
}

}  // namespace

// Chosen when the program is compiled, not from the running system. On another architecture
// parse_manifest finds no package unless the manifest has an entry under "linux-unknown".
std::string_view platform_key() noexcept {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

korvel_core::Result<Manifest> parse_manifest(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return korvel_core::fail("update manifest: not JSON");
  if (!value->is_object()) return korvel_core::fail("update manifest: not a JSON object");
  Manifest m;
  auto version = value->find("version");
  if (!version || !version->as_string() || version->as_string()->empty())
    return korvel_core::fail("update manifest: no version");
  m.version = std::string(*version->as_string());
  bool wrong = false;
  m.notes = optional_text(*value, "notes", wrong);
  if (wrong) return korvel_core::fail("update manifest: notes is not a text");
  auto pub_date = optional_text(*value, "pub_date", wrong);
  if (wrong) return korvel_core::fail("update manifest: pub_date is not a text");
  // A pub_date that is a text but not a readable time leaves the date empty and does not fail the
  // manifest; only a value of another type does.
  if (pub_date) m.date = format_pub_date(*pub_date);
  const auto* platforms = value->find("platforms");
  const auto* entry = platforms ? platforms->find(platform_key()) : nullptr;
  if (!entry || !entry->is_object())
    return korvel_core::fail(fmt::format("update manifest: no package for {}", platform_key()));
  auto main = package_file(*entry, fmt::format("the package for {}", platform_key()));
  if (!main) return std::unexpected(std::move(main).error());
  m.url = std::move(main->url);
  m.signature = std::move(main->signature);
  // A null "modules" counts as missing. Otherwise a single bad module refuses the whole manifest,
  // since the executable and its modules belong together.
  if (const auto* modules = entry->find("modules"); modules && !modules->is_null()) {
    if (!modules->is_object())
      return korvel_core::fail(fmt::format("update manifest: the modules for {} are not an object", platform_key()));
    for (const auto& [name, file] : *modules->as_object()) {
      auto module = package_file(file, fmt::format("the module {} for {}", name, platform_key()));
      if (!module) return std::unexpected(std::move(module).error());
      m.modules.emplace(name, std::move(*module));
    }
  }
  return m;
}

bool is_newer_version(std::string_view offered, std::string_view running) {
  auto a = read_version(offered);
  auto b = read_version(running);
  if (!a || !b) return false;
  auto n = std::max(a->numbers.size(), b->numbers.size());
  a->numbers.resize(n, 0);
  b->numbers.resize(n, 0);
  if (a->numbers != b->numbers) return a->numbers > b->numbers;
  // With equal numbers a release beats a pre-release: 0.3.0 is offered to a running 0.3.0-rc1, but
  // not the other way round. Two equal releases give false.
  if (a->pre.empty() || b->pre.empty()) return a->pre.empty() && !b->pre.empty();
  return a->pre > b->pre;
}

std::optional<std::string> format_pub_date(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The fields sit at fixed positions, and the size test comes before the first direct index, so
  // s[4] to s[16] exist when they are read.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  std::string fraction;
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') fraction.push_back(s[at++]);
    if (fraction.empty()) return std::nullopt;
    // Cut, not rounded, and done before the trailing zeros go, so zeros exposed by the cut are
    // dropped too: ".1000000009" becomes "100000000" and then "1".
    if (fraction.size() > 9) fraction.resize(9);
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  if (at >= s.size()) return std::nullopt;
  int offset_hours = 0, offset_minutes = 0;
  char sign = '+';
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    sign = s[at];
    if (!digits(s, at + 1, 2, offset_hours) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, offset_minutes))
      return std::nullopt;
    at += 6;
    if (offset_hours > 23 || offset_minutes > 59) return std::nullopt;
    // "-00:00" is written with a plus, the same as "Z".
    if (offset_hours == 0 && offset_minutes == 0) sign = '+';
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  // The time keeps its own offset and is not converted to UTC: "2026-03-01T09:05:00.250+02:00"
  // becomes "2026-03-01 9:05:00.25 +02:00:00". The last ":00" is fixed, as the input's offset has
  // no seconds.
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", year, month, day, hour, minute, second,
                     fraction, sign, offset_hours, offset_minutes);
}

}  // namespace korvel_server::update
