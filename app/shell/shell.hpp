// The desktop shell's logic, apart from the window system it drives: the tray's menu and what
// its items do, the two window events the program reacts to, the mini window's placement and
// the four hooks the server calls. The window system is an interface, so all of this is tested
// without a display; app/shell/gtk_shell.cpp is the GTK and WebKitGTK side.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_state.hpp"
#include "core/error.hpp"

namespace korvel_ru::app {

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view pip_label = "pip";
inline constexpr std::string_view anilib_label = "anilib-login";

struct TrayItem {
  bool separator = false;
  std::string id;
  std::string text;
};
// Show, a separator, Quit Korvel.
std::vector<TrayItem> tray_menu();
inline constexpr std::string_view tray_tooltip = "Korvel";

// A monitor as the window system reports it: position and size in physical pixels.
struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The mini window's settings.
struct PipWindowSettings {
  std::string url = "http://127.0.0.1:10300/?pip=1";
  std::string title = "Korvel - mini";
  int width = 480, height = 270;
  int min_width = 240, min_height = 135;
  std::optional<Point> position;  // logical pixels; absent: the window system's choice
  bool resizable = true, always_on_top = true, focused = true, devtools = false;
  std::string init_script = "document.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);";
};
// Bottom right of the monitor: the 480 × 270 inner area ends 24 logical pixels left of its
// right edge and 90 above its bottom edge.
std::optional<Point> pip_position(const std::optional<Monitor>& primary);

// What the logic asks of the window system. Unless a member says otherwise it is called on
// the main thread.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void reload(std::string_view label) = 0;
  // Destroys the window without a close request; false when that failed.
  virtual bool destroy(std::string_view label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual korvel_core::Status create_pip(const PipWindowSettings& settings) = 0;
  // Any thread: hands a fullscreen request to the window's loop without waiting; false when
  // there is no such window or the request could not be posted.
  virtual bool request_fullscreen(std::string_view label, bool on) = 0;
  // Any thread: runs the task on the main thread later; false when it could not be posted.
  virtual bool post(std::function<void()> task) = 0;
  // Any thread: opens the address in the user's browser.
  virtual korvel_core::Status open_uri(const std::string& uri) = 0;
  // Ends the program with that status.
  virtual void exit(int code) = 0;
  // Builds the tray with the menu and the tooltip; its menu choices come back through
  // Shell::on_tray_menu.
  virtual korvel_core::Status build_tray(const std::vector<TrayItem>& menu, std::string_view tooltip) = 0;
  // Opens or brings forward the AniLib sign-in window, titled `title`; false when it could not be
  // opened.
  virtual bool open_anilib_login(std::string_view /*title*/) { return false; }
};

// The module files beside the executable, which an update replaces together with it.
std::vector<std::filesystem::path> program_modules();

class Shell {
 public:
  Shell(std::shared_ptr<WindowSystem> windows, AppState app) : windows_(std::move(windows)), app_(std::move(app)) {}

  const AppState& app() const noexcept { return app_; }
  WindowSystem& windows() noexcept { return *windows_; }

  // Registers the updater, builds the tray, then fills the four hook slots of the server's
  // state (a filled slot keeps its first value). A tray that cannot be built fails the setup
  // before any hook.
  korvel_core::Status setup();

  void on_tray_menu(std::string_view id);
  // A click on the tray icon (AppIndicator reports none; other trays may).
  void on_tray_click(bool left_button);
  // The user asks to close a window: true when the close is prevented.
  bool on_close_requested(std::string_view label);
  void on_destroyed(std::string_view label);

  // Main thread: opens the mini window, or reloads and shows the open one.
  bool open_pip_window();
  // Main thread: closes the mini window; true when it is gone.
  bool close_pip_window();

  // The hooks as the server calls them, from its worker threads.
  bool fullscreen_hook(bool on);
  bool pip_hook(bool open);
  bool anilib_login_hook(std::string_view language);
  bool open_link_hook(const std::string& url);

  // How long a hook waits for the main thread.
  std::chrono::milliseconds hook_wait{8000};

 private:
  bool run_on_main(std::function<bool()> task);
  void show_main();

  std::shared_ptr<WindowSystem> windows_;
  AppState app_;
};

}  // namespace korvel_ru::app
