/*
 * Checks the catalogue of command permissions and the decisions made from grants. The first tests
 * walk the built catalogue family by family: counts, the rule that ties an identifier to its
 * command, and the stored order of keys and default groups. The later ones build an authority from
 * a catalogue plus access tables and ask it about commands, windows and page addresses. With empty
 * tables nothing is granted, yet the program's own pages still run plain commands, so the
 * catalogue alone gives no access. The order checks share the small helpers at the top.
 */
#include "app/context/access.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace korvel_ru::app {
namespace {

// Keeps the family's own iteration order, which is what the order checks below compare; sorting
// here would make them meaningless.
std::vector<std::string> keys_of(const FamilyManifest& f) {
  std::vector<std::string> keys;
  for (const auto& [k, p] : f.permissions) keys.push_back(k);
  return keys;
}

// Index of `key` in the family's iteration order, or -1.
long position(const FamilyManifest& f, std::string_view key) {
  auto keys = keys_of(f);
  auto it = std::find(keys.begin(), keys.end(), key);
  return it == keys.end() ? -1 : it - keys.begin();
}

// Expects the keys of `run` to stand directly one after another in the family. A run of one key or
// none checks nothing, since `i + 1 < run.size()` is false at once.
void expect_adjacent(const FamilyManifest& f, std::vector<std::string_view> run) {
  for (std::size_t i = 0; i + 1 < run.size(); ++i) {
    SCOPED_TRACE(std::string(run[i]) + " then " + std::string(run[i + 1]));
    // Without this stop an absent key could pass: its position is -1, and -1 + 1 = 0 equals the
    // position of the family's first key. The assertion leaves only this helper, so the calling
    // test goes on with its other runs.
    ASSERT_NE(position(f, run[i]), -1);
    EXPECT_EQ(position(f, run[i]) + 1, position(f, run[i + 1]));
  }
}

TEST(AccessCatalogue, FamiliesCountsAndGroupSizes) {
  auto catalogue = build_catalogue();
  struct Row {
    const char* key;
    std::size_t permissions;
    std::size_t defaults;
  };
  // Rows stand in the catalogue's order, because the loop pairs them by index. Permission counts
  // are even since each command has an allow and a deny entry: 32 for core:app is 16 commands. The
  // 9 defaults of core are one per core: family, and core itself has no permissions.
  const Row rows[] = {{"core", 0, 9},           {"core:app", 32, 8},   {"core:event", 8, 4},   {"core:image", 10, 5},
                      {"core:menu", 44, 22},    {"core:path", 16, 8},  {"core:resources", 2, 1},
                      {"core:tray", 24, 12},    {"core:webview", 36, 4}, {"core:window", 158, 28},
                      {"updater", 8, 4}};
  // Must be a fatal check: the loop below reads `rows[i++]` without a bound, so a longer catalogue
  // would run past the array.
  ASSERT_EQ(catalogue.size(), std::size(rows));
  std::size_t total = 0, i = 0;
  for (const auto& [key, family] : catalogue) {
    const auto& row = rows[i++];
    SCOPED_TRACE(key);
    EXPECT_EQ(key, row.key);  // the stored order is the rows' order
    EXPECT_EQ(family.permissions.size(), row.permissions);
    ASSERT_TRUE(family.default_group);
    EXPECT_EQ(family.default_group->identifier, "default");
    EXPECT_EQ(family.default_group->description, "");
    EXPECT_EQ(family.default_group->members.size(), row.defaults);
    EXPECT_TRUE(family.groups.empty());
    EXPECT_FALSE(family.scope_schema);
    total += family.permissions.size();
  }
  // Sum of the middle column: 0 + 32 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 158 + 8 = 338. A change to
  // one family's count means changing both its row and this total.
  EXPECT_EQ(total, 338u);
}

TEST(AccessCatalogue, EveryPermissionFollowsTheRule) {
  for (const auto& [key, family] : build_catalogue()) {
    SCOPED_TRACE(key);
    std::vector<std::string> allowed, denied;
    for (const auto& [id, p] : family.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.version || p.description || p.allowed_scopes || p.denied_scopes || p.platforms) << id;
      bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
      // The prefix decides which list must hold the command: an allow- entry names it in
      // allowed_commands and leaves denied_commands empty, and a deny- entry does the reverse.
      const auto& named = allow ? p.allowed_commands : p.denied_commands;
      const auto& other = allow ? p.denied_commands : p.allowed_commands;
      // Fatal because `named[0]` is read below, both to rebuild the identifier and to collect the
      // command.
      ASSERT_EQ(named.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      // Rebuilds the identifier from the command, so the two cannot drift apart: the command
      // emit_to under the allow- prefix must give allow-emit-to.
      EXPECT_EQ(id, permission_identifier(allow ? "allow-" : "deny-", named[0]));
      (allow ? allowed : denied).push_back(named[0]);
    }
    EXPECT_EQ(allowed, denied);  // both permissions of every command, in the same order
    // Every allow- key sorts before every deny- key.
    auto keys = keys_of(family);
    // From the first deny- key to the end nothing else may appear. In the core family the key list
    // is empty, so the range is empty and the check holds trivially.
    auto first_deny = std::find_if(keys.begin(), keys.end(), [](auto& k) { return k.starts_with("deny-"); });
    EXPECT_TRUE(std::all_of(first_deny, keys.end(), [](auto& k) { return k.starts_with("deny-"); }));
    // The default group of core lists other families' default groups, not permissions of its own,
    // so the two checks below do not apply to it.
    if (key == "core") continue;
    for (const auto& member : family.default_group->members) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(family.permissions.contains(member)) << member;
    }
  }
}

TEST(AccessCatalogue, StoredOrderOfKeysAndGroups) {
  auto c = build_catalogue();
  EXPECT_EQ(c["core"].default_group->members.front(), "core:path:default");
  EXPECT_EQ(c["core"].default_group->members.back(), "core:tray:default");
  for (const auto& member : c["core"].default_group->members) {
    // Cuts the 8 characters of ":default" off the end: core:path:default has 17, which leaves the
    // 9 of core:path. That name must be a family of the catalogue, and updater is deliberately not
    // among the defaults of core.
    auto family = member.substr(0, member.size() - std::string_view(":default").size());
    EXPECT_TRUE(c.contains(family) && family != "updater" && member.ends_with(":default")) << member;
  }

  const auto& app = c["core:app"];
  expect_adjacent(app, {"allow-set-dock-visibility", "allow-shell-version", "allow-supports-multiple-windows"});
  // The last allow- key is followed directly by the first deny- key, which pins the border between
  // the two halves.
  expect_adjacent(app, {"allow-version", "deny-app-hide"});
  // Default groups keep an order of their own: allow-version comes first here although it is the
  // last allow- key of the permissions.
  EXPECT_EQ(app.default_group->members.front(), "allow-version");
  EXPECT_EQ(app.default_group->members.back(), "allow-supports-multiple-windows");
  EXPECT_EQ(app.permissions.at("allow-exit").allowed_commands, std::vector<std::string>{"exit"});

  EXPECT_EQ(keys_of(c["core:event"]).front(), "allow-emit");
  // Identifiers are written with hyphens, while the stored command keeps its underscore.
  EXPECT_EQ(c["core:event"].permissions.at("allow-emit-to").allowed_commands, std::vector<std::string>{"emit_to"});
  EXPECT_EQ(c["core:image"].default_group->members.front(), "allow-new");
  EXPECT_EQ(keys_of(c["core:image"]).front(), "allow-from-bytes");

  const auto& menu = c["core:menu"];
  EXPECT_EQ(keys_of(menu).front(), "allow-append");
  EXPECT_LT(position(menu, "allow-remove"), position(menu, "allow-remove-at"));
  // Keys compare byte by byte: after the shared "allow-set-as-window" comes '-' in one key and 's'
  // in the other, and '-' is the smaller byte.
  EXPECT_LT(position(menu, "allow-set-as-window-menu"), position(menu, "allow-set-as-windows-menu-for-nsapp"));
  expect_adjacent(menu, {"allow-text", "deny-append"});
  EXPECT_EQ(menu.default_group->members.front(), "allow-new");
  EXPECT_EQ(menu.default_group->members.back(), "allow-set-icon");
  EXPECT_EQ(c["core:path"].default_group->members.front(), "allow-resolve-directory");
  EXPECT_EQ(c["core:path"].default_group->members.back(), "allow-is-absolute");

  const auto& tray = c["core:tray"];
  // A key that is the beginning of another sorts before it, so allow-set-icon comes ahead of its
  // two longer forms.
  expect_adjacent(tray, {"allow-set-icon", "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-menu"});
  expect_adjacent(tray, {"allow-set-temp-dir-path", "allow-set-title", "allow-set-tooltip", "allow-set-visible", "deny-get-by-id"});
  EXPECT_EQ(tray.default_group->members.back(), "allow-set-show-menu-on-left-click");

  const auto& webview = c["core:webview"];
  expect_adjacent(webview, {"allow-create-webview", "allow-create-webview-window"});
  expect_adjacent(webview, {"allow-webview-size", "deny-clear-all-browsing-data"});
  EXPECT_LT(position(webview, "allow-set-webview-zoom"), position(webview, "allow-webview-close"));
  EXPECT_LT(position(webview, "allow-internal-toggle-devtools"), position(webview, "allow-webview-position"));
  EXPECT_EQ(webview.default_group->members.front(), "allow-get-all-webviews");
  EXPECT_EQ(webview.default_group->members.back(), "allow-internal-toggle-devtools");

  const auto& window = c["core:window"];
  EXPECT_EQ(keys_of(window).front(), "allow-activity-name");
  EXPECT_EQ(keys_of(window).back(), "deny-unminimize");
  expect_adjacent(window, {"allow-unminimize", "deny-activity-name"});
  expect_adjacent(window, {"allow-set-fullscreen", "allow-set-fullscreen-on-monitor"});
  expect_adjacent(window, {"allow-set-size", "allow-set-size-constraints"});
  expect_adjacent(window, {"allow-set-title", "allow-set-title-bar-style"});
  expect_adjacent(window, {"allow-inner-size", "allow-internal-toggle-maximize", "allow-is-always-on-top"});
  expect_adjacent(window, {"allow-theme", "allow-title", "allow-toggle-maximize"});
  // After the shared "allow-set-max" the next bytes are '-' and 'i'. The hyphen is smaller, so
  // max-size precedes maximizable; the min pair on the next line works the same way.
  EXPECT_LT(position(window, "allow-set-max-size"), position(window, "allow-set-maximizable"));
  EXPECT_LT(position(window, "allow-set-min-size"), position(window, "allow-set-minimizable"));
  EXPECT_LT(position(window, "allow-is-maximizable"), position(window, "allow-is-maximized"));
  EXPECT_EQ(window.default_group->members.front(), "allow-get-all-windows");
  EXPECT_EQ(window.default_group->members.back(), "allow-internal-toggle-maximize");

  const auto& updater = c["updater"];
  // The family is small enough to compare whole. Note that the group below puts allow-install
  // before allow-download-and-install, while the sorted keys have them the other way round.
  EXPECT_EQ(keys_of(updater), (std::vector<std::string>{"allow-check", "allow-download", "allow-download-and-install",
                                                        "allow-install", "deny-check", "deny-download",
                                                        "deny-download-and-install", "deny-install"}));
  EXPECT_EQ(updater.default_group->members,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  EXPECT_EQ(c.rbegin()->first, "updater");
}

TEST(AccessCatalogue, SharedIdentifiersAreSeparateRecordsPerFamily) {
  auto c = build_catalogue();
  EXPECT_EQ(c["core:window"].permissions.at("allow-close").allowed_commands, std::vector<std::string>{"close"});
  EXPECT_EQ(c["core:resources"].permissions.at("allow-close").allowed_commands, std::vector<std::string>{"close"});
  // Compares addresses, not contents: the two records are equal in text, but each family must own
  // its own copy.
  EXPECT_NE(&c["core:window"].permissions.at("allow-close"), &c["core:resources"].permissions.at("allow-close"));
  for (const char* family : {"core:image", "core:menu", "core:tray"}) EXPECT_TRUE(c[family].permissions.contains("allow-new"));
  EXPECT_FALSE(c["core:window"].permissions.contains("allow-new"));
  EXPECT_TRUE(c["core"].permissions.empty());
}

// One row of the decision table. `refusal` is the exact text expected back, and it is empty in the
// rows where `run` is true.
struct DecisionCase {
  const char* name;
  const char* command;
  const char* window;
  const char* page;
  bool run;
  const char* refusal;
};

TEST(CommandAccess, DecisionTable) {
  // The tables are empty, so a row that runs does so without any grant. For plain command names
  // the page's origin decides, while the plugin: name is refused even from an own page, although
  // core:window has an allow-set-title permission.
  CommandAuthority authority = build_authority(build_catalogue(), AccessTables{});
  std::mutex lock;
  const DecisionCase cases[] = {
      {"own page in the main window", "get_config", "main", "http://127.0.0.1:10300/index.html", true, ""},
      {"own page in the mini window", "get_history", "pip", "http://127.0.0.1:10300/?pip=1", true, ""},
      {"unknown name from an own page runs on to the handler", "no_such", "main", "http://127.0.0.1:10300/", true, ""},
      {"remote page", "get_config", "anilib-login", "https://anilib.example/", false, "Command get_config not allowed by ACL"},
      {"own host, other port", "get_config", "main", "http://127.0.0.1:8080/", false, "Command get_config not allowed by ACL"},
      {"localhost is another host", "get_config", "main", "http://localhost:10300/", false, "Command get_config not allowed by ACL"},
      {"https on the same host and port", "get_config", "main", "https://127.0.0.1:10300/", false, "Command get_config not allowed by ACL"},
      {"built-in family command", "plugin:window|set_title", "main", "http://127.0.0.1:10300/", false,
       "Command plugin:window|set_title not allowed by ACL"},
      {"unreadable page address", "get_config", "main", "not a url", false, "Command get_config not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The program's own address is the third argument. Scheme, host and port must all agree with
    // the page, while path and query may differ, as the ?pip=1 row shows. The window name is
    // passed twice because window and webview carry the same label in these cases.
    auto d = decide_invocation(lock, authority, "http://127.0.0.1:10300/", c.command, c.window, c.window, c.page);
    EXPECT_EQ(d.run, c.run);
    EXPECT_EQ(d.refusal, c.refusal);
  }
  EXPECT_EQ(not_found_text("GET_CONFIG"), "Command GET_CONFIG not found");
}

TEST(CommandAccess, EmptyTablesGrantNothingAndTheCatalogueDecidesNothing) {
  CommandAuthority full = build_authority(build_catalogue(), AccessTables{});
  // Built without a catalogue for comparison: both authorities must give the same answers, which
  // shows that the catalogue's default groups are not turned into grants.
  CommandAuthority empty = build_authority(AccessCatalogue{}, AccessTables{});
  for (const char* command : {"get_config", "set_title", "check", "plugin:window|close"}) {
    for (bool local : {true, false}) {
      // A local origin carries no address; a remote one is described by its page address.
      Origin origin{local, local ? "" : "https://elsewhere.example/"};
      EXPECT_FALSE(full.find_grants(command, "main", "main", origin)) << command;
      EXPECT_FALSE(empty.find_grants(command, "main", "main", origin)) << command;
    }
  }
  EXPECT_FALSE(full.app_command_check());
}

TEST(CommandAccess, GrantsMatchByContextAndLabelAndDenialsWin) {
  AccessTables tables;
  // The first grant covers the window main for local origins only. The second names no window: it
  // goes by webview labels beginning with login- and by the address pattern of a remote page.
  tables.allowed_commands["get_config"] = {Grant{std::nullopt, {"main"}, {}, true, ""},
                                           Grant{std::nullopt, {}, {"login-*"}, false, "https://site.example/*"}};
  // For set_config the allow entry matches any address and the deny entry only https ones, so the
  // two overlap on https.
  tables.denied_commands["set_config"] = {Grant{std::nullopt, {"*"}, {}, false, "https://*"}};
  tables.allowed_commands["set_config"] = {Grant{std::nullopt, {"*"}, {}, false, "*"}};
  CommandAuthority a = build_authority(build_catalogue(), std::move(tables));
  // The webview label x matches no pattern; the window label main is enough by itself.
  EXPECT_TRUE(a.find_grants("get_config", "main", "x", Origin{true, ""}));
  // Neither grant fits: pip is not in the first one's window list, and the second one is for
  // remote pages.
  EXPECT_FALSE(a.find_grants("get_config", "pip", "x", Origin{true, ""}));
  // The reverse of the first query: window w is named nowhere, but the webview login-1 matches
  // login-* and the page is on the listed site.
  EXPECT_TRUE(a.find_grants("get_config", "w", "login-1", Origin{false, "https://site.example/a"}));
  EXPECT_FALSE(a.find_grants("get_config", "w", "login-1", Origin{false, "https://other.example/a"}));
  EXPECT_FALSE(a.find_grants("set_config", "w", "w", Origin{false, "https://x.example/"}));
  EXPECT_TRUE(a.find_grants("set_config", "w", "w", Origin{false, "http://x.example/"}));
}

}  // namespace
}  // namespace korvel_ru::app
