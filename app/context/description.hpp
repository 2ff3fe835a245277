// The application description and the package details: the fixed settings the desktop shell
// starts from (identity, the main window, the page's content security policy, where the front
// end comes from, packaging, the updater's settings). Every value is a constant of the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "parser/net/whatwg_url.hpp"

namespace korvel_ru::app {

// One window's settings; every member starts at the value a missing settings key takes.
struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // a path inside the front end, resolved against its address
  bool create = true;
  std::string title = "Korvel";  // the shell's own title for a window without one
  std::optional<double> x, y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<std::string> prevent_overflow;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true, focusable = true, visible = true, decorations = true, shadow = true;
  bool transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false, no_redirection_bitmap = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false,
       incognito = false, javascript_disabled = false;
  std::optional<std::string> user_agent, window_classname, parent, proxy_url, data_directory;
  std::optional<std::string> theme;
  std::optional<std::string> background_color, background_throttling, window_effects;
  std::string scroll_bar_style = "default";
  std::string title_bar_style = "visible";
  std::optional<std::string> traffic_light_position, tabbing_identifier, data_store_identifier, activity_name,
      created_by_activity_name, requested_by_scene_identifier;
  bool hidden_title = false, accept_first_mouse = false, disable_input_accessory_view = false,
       limit_navigations_to_app_bound_domains = false;
  bool allow_link_preview = true, general_autofill_enabled = true;
  std::optional<std::string> additional_browser_args;
  std::optional<bool> devtools;

  bool operator==(const WindowSettings&) const = default;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;  // absent: development runs use `csp`
  std::optional<std::map<std::string, std::string>> headers;
  std::vector<std::string> capabilities;
  bool dangerous_disable_asset_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation = false;
  bool freeze_prototype = false;
};

struct FrontEndSettings {
  korvel_parser::url::WebUrl dev_address;
  korvel_parser::url::WebUrl release_address;
  std::vector<std::string> additional_watch_folders;
};

struct PackagingSettings {
  bool active = true;
  std::vector<std::string> icons;
};

struct AppDescription {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> executable_name;
  std::optional<std::string> schema_ref;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  std::optional<std::string> tray_icon;  // none: the shell builds its tray itself
  bool with_global_api = false, macos_private_api = false, enable_gtk_app_id = false;
  FrontEndSettings front_end;
  PackagingSettings packaging;
  std::unordered_map<std::string, korvel_core::json::Value> plugins;

  // The settings of the plugin of that name, or null.
  const korvel_core::json::Value* plugin(std::string_view name) const;
  // The window of that label, or null.
  const WindowSettings* window(std::string_view label) const;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // the pre-release part, empty when none
  std::string build;  // build metadata, empty when none
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

// Reads a version by Semantic Versioning 2.0.0 ("1.2.3-rc.1+build.5").
korvel_core::Result<SemVer> parse_semver(std::string_view text);

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

inline constexpr std::string_view product_name = "korvel";
inline constexpr std::string_view product_version = "0.2.7";
inline constexpr std::string_view app_identifier = "com.korvel.app";
inline constexpr std::string_view main_window_title = "Korvel";
inline constexpr std::string_view front_end_address = "http://127.0.0.1:10300/";
// Media may start without a gesture; three engine features of the original browser are off.
inline constexpr std::string_view browser_args =
    "--autoplay-policy=no-user-gesture-required --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// The updater's settings: manifest addresses in the order they are tried, the public key that
// update packages are signed with (base64 of the minisign public-key file), the install mode.
inline constexpr std::string_view update_endpoint_download = "https://dl.korvel.app:8443/updater/latest.json";
inline constexpr std::string_view update_endpoint_main = "https://korvel.app/updater/latest.json";
inline constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODRGNTczRDY5Q0EwRTFENwpSV1RYNGFDYzFuUDFoSnRWSzRXemViWTdtbHl6ZEtwRlc4cGJYS1R5NHlyVVZVNGlTOC9CZTEycwo=";

// The two records; fails only when a constant does not parse.
korvel_core::Result<AppDescription> make_app_description();
korvel_core::Result<PackageDetails> make_package_details(std::string_view version_text = product_version);

// Resolves a window's address against the front end's address.
korvel_core::Result<korvel_parser::url::WebUrl> window_address(const AppDescription& description,
                                                               const WindowSettings& window);

}  // namespace korvel_ru::app
