// Command access control of the web views: the permission catalogue of the shell's built-in
// command families, the resolved grants and the authority the shell asks on every command a
// page invokes. This program grants nothing, so the decision rule is short: the built-in
// families are closed to every page, the shell's own commands open to its own pages only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace korvel_ru::app {

struct CommandPermission {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<korvel_core::json::Value>> allowed_scopes;
  std::optional<std::vector<korvel_core::json::Value>> denied_scopes;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // in their own stored order
};

// std::less<> on texts compares bytes as unsigned, a prefix first.
struct FamilyManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, CommandPermission, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> groups;
  std::optional<korvel_core::json::Value> scope_schema;
};

using AccessCatalogue = std::map<std::string, FamilyManifest, std::less<>>;

// The catalogue of the eleven built-in families.
AccessCatalogue build_catalogue();

// "allow-" or "deny-" and the command's name with every "_" written as "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// Where an invoking page comes from: the application's own pages, or a remote page.
struct Origin {
  bool local = true;
  std::string url;  // the page's address, for a remote page
};

struct Grant {
  std::optional<std::uint64_t> scope;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  bool local = true;                  // the application's own pages, else remote ones matching `remote_url`
  std::string remote_url;
};

struct ResolvedScope {
  std::vector<korvel_core::json::Value> allow;
  std::vector<korvel_core::json::Value> deny;
};

struct AccessTables {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<Grant>, std::less<>> denied_commands;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope, std::less<>> global_scopes;
  bool app_command_check = false;
};

class CommandAuthority {
 public:
  CommandAuthority(AccessCatalogue catalogue, AccessTables tables);

  const AccessCatalogue& catalogue() const noexcept { return catalogue_; }
  bool app_command_check() const noexcept { return tables_.app_command_check; }

  // The grants that cover this call, or nothing.
  std::optional<std::vector<Grant>> find_grants(std::string_view command, std::string_view window,
                                                std::string_view webview, const Origin& origin) const;

 private:
  AccessCatalogue catalogue_;
  AccessTables tables_;
  std::map<std::uint64_t, std::vector<korvel_core::json::Value>> command_scope_states_;
  std::unique_ptr<std::mutex> global_scope_lock_ = std::make_unique<std::mutex>();
  std::vector<korvel_core::json::Value> global_scope_state_;
};

CommandAuthority build_authority(AccessCatalogue catalogue, AccessTables tables);

// What becomes of one invocation.
struct InvokeDecision {
  bool run = false;     // hand it to the shell's command handler
  std::string refusal;  // otherwise the text the page's call fails with
};

inline constexpr std::string_view channel_fetch_command = "plugin:__korvel|fetch-channel-data";

// Decides an invocation of `command` by a page at `page_url` in the given window and web view;
// the page is the application's own when its scheme, host and port are those of `front_end`.
// Built-in family commands ("plugin:...") are refused unless granted; the shell's own commands
// run for its own pages. `run` still leaves it to the handler to know the name ("not found").
InvokeDecision decide_invocation(std::mutex& authority_lock, const CommandAuthority& authority,
                                 std::string_view front_end, std::string_view command, std::string_view window,
                                 std::string_view webview, std::string_view page_url);

// "scheme://host:port" of an address, the port written out even when it is the scheme's
// default; nothing for an address that does not parse or has no host.
std::optional<std::string> origin_of(std::string_view address);

// The two refusal texts, with the invoked name.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace korvel_ru::app
