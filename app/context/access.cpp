/*
 * Decides whether a command that a web page invokes may run. The page's address is reduced to an
 * origin and compared with the front end's; the local-or-remote answer then selects which grants
 * apply, a denying grant outranking an allowing one. Window labels, web view labels and remote
 * addresses all go through one small wildcard matcher. The authority's tables are read under the
 * caller's mutex, and the verdict is reached from copies after it is released.
 */
#include "app/context/access.hpp"

#include "parser/net/whatwg_url.hpp"

namespace korvel_ru::app {
namespace {

// "*" matches any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  // `star` and `mark` remember the latest `*` and where its run ended in the text, so a mismatch
  // lengthens that run by one character and retries instead of recursing. With "ma*n" against
  // "main", `*` first takes nothing, "n" fails on "i", `mark` moves from 2 to 3 and "n" then
  // matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool context_matches(const Grant& grant, const Origin& origin) {
  // Local grants cover only local pages and remote grants only remote ones; the address pattern is
  // consulted just for the latter.
  if (grant.local || origin.local) return grant.local == origin.local;
  return glob_match(grant.remote_url, origin.url);
}

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns)
    if (glob_match(p, label)) return true;
  return false;
}

}  // namespace

std::optional<std::string> origin_of(std::string_view address) {
  auto parsed = korvel_parser::url::parse_web_url(address);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  std::uint16_t port = parsed->port.value_or(parsed->scheme == "https" ? 443 : parsed->scheme == "http" ? 80 : 0);
  return parsed->scheme + "://" + *parsed->host + ":" + std::to_string(port);
}

CommandAuthority::CommandAuthority(AccessCatalogue catalogue, AccessTables tables)
    : catalogue_(std::move(catalogue)), tables_(std::move(tables)) {
  for (const auto& [scope, resolved] : tables_.command_scopes) command_scope_states_.emplace(scope, std::vector<korvel_core::json::Value>{});
}

CommandAuthority build_authority(AccessCatalogue catalogue, AccessTables tables) {
  return CommandAuthority(std::move(catalogue), std::move(tables));
}

std::optional<std::vector<Grant>> CommandAuthority::find_grants(std::string_view command, std::string_view window,
                                                                std::string_view webview, const Origin& origin) const {
  // A matching denial ends the search at once, and it looks at the origin alone, not at the
  // labels.
  if (auto denied = tables_.denied_commands.find(command); denied != tables_.denied_commands.end()) {
    for (const auto& grant : denied->second)
      if (context_matches(grant, origin)) return std::nullopt;
  }
  auto allowed = tables_.allowed_commands.find(command);
  if (allowed == tables_.allowed_commands.end()) return std::nullopt;
  std::vector<Grant> kept;
  for (const auto& grant : allowed->second)
    if (context_matches(grant, origin) && (any_match(grant.webviews, webview) || any_match(grant.windows, window)))
      kept.push_back(grant);
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string not_allowed_text(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }
std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

InvokeDecision decide_invocation(std::mutex& authority_lock, const CommandAuthority& authority,
                                 std::string_view front_end, std::string_view command, std::string_view window,
                                 std::string_view webview, std::string_view page_url) {
  auto own = origin_of(front_end);
  auto page = origin_of(page_url);
  // An address without a usable origin on either side makes the page count as remote.
  Origin origin{own && page && *own == *page, std::string(page_url)};
  if (!origin.local) origin.url = std::string(page_url);
  std::optional<std::vector<Grant>> grants;
  bool check = false;
  {
    std::lock_guard lock(authority_lock);
    grants = authority.find_grants(command, window, webview, origin);
    check = authority.app_command_check();
  }
  if (command.starts_with("plugin:")) {
    if (command == channel_fetch_command) return {true, {}};
    if (!grants) return {false, not_allowed_text(command)};
    // No built-in family has a handler in this shell.
    return {false, not_found_text(command)};
  }
  // A local page needs a grant only while the check flag is set; a remote page needs one in both
  // cases.
  if ((!origin.local || check) && !grants) return {false, not_allowed_text(command)};
  return {true, {}};
}

}  // namespace korvel_ru::app
