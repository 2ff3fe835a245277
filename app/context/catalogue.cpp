// The permission catalogue as data: each family's commands in their stored order and the members
// of its default group; the permissions themselves follow from the command names by one rule.
#include "app/context/access.hpp"

#include <span>

namespace korvel_ru::app {
namespace {

// The command names here keep their underscores, while the matching `_defaults` table holds
// finished permission identifiers with prefix and dashes. Adding a command here creates its allow
// and deny permissions, but leaves the default group as it is until the identifier is added there
// too.
constexpr std::string_view app_commands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
    "set_dock_visibility", "shell_version", "supports_multiple_windows", "version",
};
// Half of the sixteen commands are listed. `exit`, `app_hide`, `app_show`, `set_app_theme`,
// `set_dock_visibility`, `default_window_icon` and the two data store commands get permissions but
// stay out of the default group.
constexpr std::string_view app_defaults[] = {
    "allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
    "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows",
};
constexpr std::string_view event_commands[] = {
    "emit", "emit_to", "listen", "unlisten",
};
// All four event commands are here, in an order of their own. Group members keep this order
// because they go into a vector, whereas the permissions end up sorted by key in a map.
constexpr std::string_view event_defaults[] = {
    "allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to",
};
constexpr std::string_view image_commands[] = {
    "from_bytes", "from_path", "new", "rgba", "size",
};
// A `new` command also exists in the menu and tray families, so "allow-new" identifies a
// permission only within one family's manifest.
constexpr std::string_view image_defaults[] = {
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size",
};
constexpr std::string_view menu_commands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
    "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
    "set_text", "text",
};
// All twenty-two menu commands appear here, so a command added above needs its identifier here as
// well to keep that so.
constexpr std::string_view menu_defaults[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
    "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
    "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
    "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked", "allow-set-checked", "allow-set-icon",
};
constexpr std::string_view path_commands[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view path_defaults[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
    "allow-extname", "allow-basename", "allow-is-absolute",
};
constexpr std::string_view resources_commands[] = {
    "close",
};
constexpr std::string_view resources_defaults[] = {
    "allow-close",
};
constexpr std::string_view tray_commands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
constexpr std::string_view tray_defaults[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
    "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
    "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click",
};
constexpr std::string_view webview_commands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
    "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show", "webview_size",
};
// Four of the eighteen commands are listed. Those that create, close or reparent a web view, and
// those starting with `set_`, are left out.
constexpr std::string_view webview_defaults[] = {
    "allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
    "allow-internal-toggle-devtools",
};
constexpr std::string_view window_commands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
    "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
    "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
    "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "theme", "title", "toggle_maximize", "unmaximize", "unminimize",
};
// No `set_` command is listed, nor `create`, `close` or `destroy`; `internal_toggle_maximize` is
// listed although plain `toggle_maximize` is not.
constexpr std::string_view window_defaults[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
    "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
    "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
    "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
    "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
    "allow-scene-identifier", "allow-internal-toggle-maximize",
};
constexpr std::string_view updater_commands[] = {
    "check", "download", "download_and_install", "install",
};
constexpr std::string_view updater_defaults[] = {
    "allow-check", "allow-download", "allow-install", "allow-download-and-install",
};
// These members name the groups of other families, as family key plus ":default", where the lists
// above name permissions of their own family. The build does not compare them with the families
// that exist, so a renamed key has to be changed here too. The updater family is not among them.
constexpr std::string_view core_defaults[] = {
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
    "core:tray:default",
};

// Holds views only: the spans point at the constant arrays above, which live as long as the
// program.
struct FamilyData {
  std::string_view key;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> defaults;
};

// Each view becomes an owned string, so the finished catalogue does not depend on the tables. The
// identifier "default" is the last part of names such as "core:path:default".
PermissionGroup default_group(std::span<const std::string_view> members) {
  PermissionGroup group{"default", "", {}};
  for (auto m : members) group.members.emplace_back(m);
  return group;
}

}  // namespace

// Only the command part is rewritten; the prefix is copied as it stands, so it must bring its own
// dash. "allow-" with "set_icon" gives "allow-set-icon"; a name with no underscore, such as
// "emit", stays whole.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

// Builds a new catalogue on each call: the umbrella family first, then the ten families of the
// table, eleven entries in all.
AccessCatalogue build_catalogue() {
  static constexpr FamilyData families[] = {
      {"core:app", app_commands, app_defaults},
      {"core:event", event_commands, event_defaults},
      {"core:image", image_commands, image_defaults},
      {"core:menu", menu_commands, menu_defaults},
      {"core:path", path_commands, path_defaults},
      {"core:resources", resources_commands, resources_defaults},
      {"core:tray", tray_commands, tray_defaults},
      {"core:webview", webview_commands, webview_defaults},
      {"core:window", window_commands, window_defaults},
      {"updater", updater_commands, updater_defaults},
  };
  AccessCatalogue catalogue;
  // The umbrella family: no commands, a default group of the others' default groups.
  FamilyManifest core;
  core.default_group = default_group(core_defaults);
  catalogue.insert_or_assign("core", std::move(core));
  for (const auto& family : families) {
    FamilyManifest manifest;
    manifest.default_group = default_group(family.defaults);
    // Two passes over the commands, one for each prefix, leave a family with twice as many
    // permissions as commands: the sixteen of `core:app` give thirty-two. Each permission names
    // its one command in either the allowed or the denied list, and the other list stays empty.
    for (std::string_view prefix : {"allow-", "deny-"}) {
      for (auto command : family.commands) {
        CommandPermission permission;
        permission.identifier = permission_identifier(prefix, command);
        (prefix == "allow-" ? permission.allowed_commands : permission.denied_commands).emplace_back(command);
        // The key is a copy taken before the move, because the same text also has to remain inside
        // the permission as its `identifier`.
        auto key = permission.identifier;
        manifest.permissions.insert_or_assign(std::move(key), std::move(permission));
      }
    }
    catalogue.insert_or_assign(std::string(family.key), std::move(manifest));
  }
  return catalogue;
}

}  // namespace korvel_ru::app
