/*
 * Turns server requests and window events into calls on the WindowSystem interface. setup runs
 * first: it registers the update bridge, builds the tray and fills the hook slots, after which
 * server threads can enter through the hooks. Window work that needs an answer goes through
 * run_on_main, which posts it to the main thread and waits up to hook_wait. State shared with the
 * server, such as anilib_window_open and the pip session, lives in shared_state and is updated
 * here as windows open or go away.
 */
#include "app/shell/shell.hpp"

#include <unistd.h>

#include <future>

#include <spdlog/spdlog.h>

#include "app/modules/entry_points.hpp"
#include "app/shell/anilib_login.hpp"
#include "core/log.hpp"
#include "platform/executable.hpp"
#include "platform/module.hpp"
#include "server/update/updater.hpp"

namespace korvel_ru::app {
namespace {

std::shared_ptr<spdlog::logger> logger() { return korvel_core::log::logger("korvel_ru::app"); }

}  // namespace

std::vector<TrayItem> tray_menu() {
  return {{false, "show", "Show"}, {true, "", ""}, {false, "quit", "Quit Korvel"}};
}

// The monitor's far corner is divided by the scale before the margins come off: 2560 × 1440 at the
// origin with scale 2 gives 1280 - 504 = 776 and 720 - 360 = 360. The 480 and 270 must match the
// default size in PipWindowSettings.
std::optional<Point> pip_position(const std::optional<Monitor>& primary) {
  if (!primary || primary->scale <= 0) return std::nullopt;
  const auto& m = *primary;
  return Point{(m.x + m.width) / m.scale - 480 - 24, (m.y + m.height) / m.scale - 270 - 90};
}

std::vector<std::filesystem::path> program_modules() {
  std::vector<std::filesystem::path> found;
  for (auto name : {modules::player_module, modules::shell_module}) {
    auto path = korvel_platform::module_path(name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) found.push_back(std::move(path));
  }
  return found;
}

korvel_core::Status Shell::setup() {
  auto& state = *app_.shared_state;
  // Updates are the desktop application's: the server alone has no bridge.
  auto executable = korvel_platform::executable_path().value_or("/proc/self/exe");
  korvel_server::update::register_update_bridge(state, program_modules(), [windows = windows_, executable] {
    // The new program starts from the main thread; the route's thread waits for its end.
    windows->post([executable] { korvel_server::update::restart_process(executable); });
    // pause returns after a handled signal, so the loop keeps this thread from going back to its
    // caller.
    for (;;) ::pause();
  });
  if (auto tray = windows_->build_tray(tray_menu(), tray_tooltip); !tray) return tray;
  // The hooks keep a bare this, so the Shell has to outlive any call the server can make through
  // them.
  state.fullscreen_hook.set([this](bool on) { return fullscreen_hook(on); });
  state.pip_hook.set([this](bool open) { return pip_hook(open); });
  state.anilib_login_hook.set([this](std::string_view language) { return anilib_login_hook(language); });
  state.open_link_hook.set([this](std::string url) { return open_link_hook(url); });
  return {};
}

void Shell::show_main() {
  if (!windows_->exists(main_label)) return;
  windows_->show(main_label);
  windows_->focus(main_label);
}

void Shell::on_tray_menu(std::string_view id) {
  if (id == "quit") windows_->exit(0);
  else if (id == "show") show_main();
}

void Shell::on_tray_click(bool left_button) {
  if (left_button) show_main();
}

bool Shell::on_close_requested(std::string_view label) {
  if (label != main_label) return false;
  windows_->exit(0);
  return true;
}

void Shell::on_destroyed(std::string_view label) {
  if (label == anilib_label) app_.shared_state->anilib_window_open = false;
  if (label != pip_label) return;
  // A poisoned session lock leaves nothing to record into; the event is dropped.
  (void)app_.shared_state->pip.write([](korvel_server::window::PipSession& session) {
    // An action already recorded is kept; a window that goes away without one counts as closed.
    if (!session.action) session.action = "close";
  });
}

bool Shell::open_pip_window() {
  if (windows_->exists(pip_label)) {
    windows_->reload(pip_label);
    windows_->show(pip_label);
    return true;
  }
  PipWindowSettings settings;
  settings.position = pip_position(windows_->primary_monitor());
  if (auto made = windows_->create_pip(settings); !made) {
    logger()->error("could not open the mini player window: {}", made.error().full());
    return false;
  }
  return true;
}

bool Shell::close_pip_window() {
  if (!windows_->exists(pip_label)) return true;
  return windows_->destroy(pip_label);
}

bool Shell::run_on_main(std::function<bool()> task) {
  // The promise is shared because the caller may give up after hook_wait while the task is still
  // queued. A false result therefore does not prove that the task did not run. Called on the main
  // thread, this would block the very loop that has to run the task.
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  bool posted = windows_->post([answer, task = std::move(task)] {
    try {
      answer->set_value(task());
    } catch (...) {
    }
  });
  if (!posted) return false;
  if (result.wait_for(hook_wait) != std::future_status::ready) return false;
  try {
    return result.get();
  } catch (...) {
    return false;  // the task ended without answering
  }
}

bool Shell::fullscreen_hook(bool on) { return windows_->request_fullscreen(main_label, on); }

bool Shell::pip_hook(bool open) {
  return run_on_main([this, open] { return open ? open_pip_window() : close_pip_window(); });
}

bool Shell::anilib_login_hook(std::string_view language) {
  // An owned copy, since the task may run after the hook has returned and the text behind language
  // is gone.
  std::string title(anilib_window_title_in(language));
  return run_on_main([this, title] {
    bool opened = windows_->open_anilib_login(title);
    if (opened) app_.shared_state->anilib_window_open = true;
    return opened;
  });
}

bool Shell::open_link_hook(const std::string& url) {
  if (auto opened = windows_->open_uri(url); !opened) {
    logger()->error("could not open the system browser: {}", opened.error().full());
    return false;
  }
  return true;
}

}  // namespace korvel_ru::app
