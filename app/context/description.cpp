/*
 * Fills the application and package records from constants and a version text, and resolves window
 * addresses. What can fail while the records are built is parsing: the front-end address goes
 * through the web URL parser, the version through the semantic version reader below, and those
 * errors are wrapped with the step they came from. A record is returned whole or not at all. The
 * lookups return pointers into the description they are called on, so that description must
 * outlive their use.
 */
#include "app/context/description.hpp"

#include <charconv>

#include "server/http/page_policy.hpp"

namespace korvel_ru::app {
namespace {

using korvel_core::Result;
using korvel_core::fail;
namespace url = korvel_parser::url;

Result<url::WebUrl> parse_address(std::string_view text) {
  auto parsed = url::parse_web_url(text);
  if (!parsed) return fail("app context: unexpected error result while parsing the front-end address", parsed.error());
  return parsed;
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers, none empty, of [0-9A-Za-z-]; numeric ones of the pre-release part
// without leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  // This turns down a bare trailing mark, as in "1.2.3-" or "1.2.3+".
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!is_ident_char(c)) return false;
      if (c < '0' || c > '9') numeric = false;
    }
    // With the rule on, "rc.01" is refused while "rc.0" and "rc.01a" pass; build metadata is
    // checked with it off, so "1.2.3+001" is valid.
    if (numeric_rule && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool read_number(std::string_view part, std::uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  // The whole part must be consumed and fit 64 bits, so "3a" and a number too large both fail.
  return ec == std::errc{} && end == part.data() + part.size();
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The plus is cut off first because build metadata may itself hold dashes: "1.2.3+a-b" has the
  // build "a-b" and no pre-release. The dash comes next, since a pre-release may hold dots that
  // the number split must not see.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("semver: invalid build metadata in \"" + std::string(text) + "\"");
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return fail("semver: invalid pre-release in \"" + std::string(text) + "\"");
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !read_number(text.substr(0, d1), v.major) ||
      !read_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) || !read_number(text.substr(d2 + 1), v.patch))
    return fail("semver: \"" + std::string(text) + "\" is not major.minor.patch");
  return v;
}

const korvel_core::json::Value* AppDescription::plugin(std::string_view name) const {
  // The map's default hash takes a `std::string`, so the view is copied for the lookup.
  auto it = plugins.find(std::string(name));
  return it == plugins.end() ? nullptr : &it->second;
}

// The pointer goes into the `windows` vector and is invalidated when that vector reallocates; with
// equal labels the first window wins.
const WindowSettings* AppDescription::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

Result<AppDescription> make_app_description() {
  AppDescription d;
  d.product_name = std::string(product_name);
  d.version = std::string(product_version);
  d.identifier = std::string(app_identifier);

  // Members not assigned below keep the defaults of `WindowSettings`, such as a resizable, visible
  // window.
  WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  main.title = std::string(main_window_title);
  main.additional_browser_args = std::string(browser_args);
  main.width = 1200;
  main.height = 800;
  main.min_width = 800;
  main.min_height = 600;
  main.devtools = false;
  d.windows.push_back(std::move(main));

  d.security.csp = std::string(korvel_server::http::app_content_security_policy);

  auto dev = parse_address(front_end_address);
  if (!dev) return std::unexpected(std::move(dev).error());
  auto release = parse_address(front_end_address);
  if (!release) return std::unexpected(std::move(release).error());
  d.front_end.dev_address = std::move(*dev);
  d.front_end.release_address = std::move(*release);

  d.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                       "icons/icon.ico"};

  using korvel_core::json::Value;
  auto updater = Value::object();
  updater.set("endpoints", Value::array({Value(update_endpoint_download), Value(update_endpoint_main)}));
  updater.set("pubkey", Value(update_pubkey));
  updater.set("windows", Value::object().set("installMode", "quiet"));
  d.plugins.insert_or_assign("updater", std::move(updater));
  return d;
}

Result<PackageDetails> make_package_details(std::string_view version_text) {
  std::string text(version_text);
  auto version = parse_semver(text);
  if (!version) return fail("app context: unexpected error result while parsing the package version", version.error());
  return PackageDetails{std::string(product_name), std::move(*version), "korvel-ru", "", "korvel-ru"};
}

// The base is chosen at compile time, the release address when `NDEBUG` is defined. A relative
// `url` such as "index.html" resolves against that base, while an absolute one keeps its own host.
Result<url::WebUrl> window_address(const AppDescription& description, const WindowSettings& window) {
#ifdef NDEBUG
  const auto& base = description.front_end.release_address;
#else
  const auto& base = description.front_end.dev_address;
#endif
  return url::parse_web_url(window.url, &base);
}

}  // namespace korvel_ru::app
