// The shell's logic against a window system of our own: the tray, the window events, the mini
// window's placement and the hooks the server calls.
#include "app/shell/shell.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace korvel_ru::app {
namespace {

// Records what it is asked; `post` queues onto a "main thread" that the test runs.
class FakeWindows final : public WindowSystem {
 public:
  // Labels of the windows that exist. The transparent comparator lets a string_view be looked up
  // without building a string.
  std::set<std::string, std::less<>> open;
  // Actions in call order. Creating the mini window or building the tray adds no entry; those are
  // seen through created and tray.
  std::vector<std::string> calls;
  std::optional<Monitor> monitor;
  bool fail_create = false, fail_tray = false, fail_post = false, fail_uri = false;
  std::optional<PipWindowSettings> created;
  std::optional<int> exit_code;

  bool exists(std::string_view label) override { return open.contains(label); }
  void show(std::string_view label) override { calls.push_back("show " + std::string(label)); }
  void focus(std::string_view label) override { calls.push_back("focus " + std::string(label)); }
  void reload(std::string_view label) override { calls.push_back("reload " + std::string(label)); }
  // Only drops the label. No destroyed event follows, so tests that need one call on_destroyed
  // themselves.
  bool destroy(std::string_view label) override {
    calls.push_back("destroy " + std::string(label));
    open.erase(std::string(label));
    return true;
  }
  std::optional<Monitor> primary_monitor() override { return monitor; }
  korvel_core::Status create_pip(const PipWindowSettings& s) override {
    if (fail_create) return korvel_core::fail("no GL");
    created = s;
    open.insert("pip");
    return {};
  }
  bool request_fullscreen(std::string_view label, bool on) override {
    if (!open.contains(label)) return false;
    calls.push_back(std::string(on ? "fullscreen " : "windowed ") + std::string(label));
    return true;
  }
  // Returning true means only that the task is queued; it runs when some thread is inside
  // run_main.
  bool post(std::function<void()> task) override {
    if (fail_post) return false;
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
    cv.notify_all();
    return true;
  }
  korvel_core::Status open_uri(const std::string& uri) override {
    if (fail_uri) return korvel_core::fail("no handler");
    calls.push_back("open " + uri);
    return {};
  }
  // Records the code and returns, so the test process goes on and can inspect it.
  void exit(int code) override { exit_code = code; }
  bool open_anilib_login(std::string_view title) override {
    calls.push_back("anilib " + std::string(title));
    open.insert("anilib-login");
    return true;
  }
  korvel_core::Status build_tray(const std::vector<TrayItem>& menu, std::string_view tooltip) override {
    if (fail_tray) return korvel_core::fail("tray: no host");
    tray = menu;
    tray_tooltip_seen = std::string(tooltip);
    return {};
  }

  // Runs the queued main-thread tasks as they come, until `stop`.
  void run_main(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::unique_lock lock(mutex);
      // The 20 ms limit lets the loop notice a stop request even when no task arrives, since the
      // stop token does not wake this wait.
      cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return !tasks.empty(); });
      while (!tasks.empty()) {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        // The task runs without the lock, so it may call post itself and other threads can queue
        // meanwhile; holding the lock here would deadlock on the first nested post.
        lock.unlock();
        task();
        lock.lock();
      }
    }
  }

  std::vector<TrayItem> tray;
  std::string tray_tooltip_seen;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
};

// The fake is shared with the shell so a test can change its flags and read its records. Members
// are destroyed in reverse order, so the shell goes before the state and the windows it was built
// with.
struct Fixture {
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  AppState app;
  std::unique_ptr<Shell> shell;
  Fixture() {
    auto state = korvel_server::state::AppState::create({});
    if (!state) throw std::runtime_error(state.error().full());
    app.shared_state = *state;
    shell = std::make_unique<Shell>(windows, app);
  }
};

TEST(ShellTray, MenuAndItsChoices) {
  Fixture f;
  ASSERT_TRUE(f.shell->setup());
  ASSERT_EQ(f.windows->tray.size(), 3u);
  EXPECT_EQ(f.windows->tray[0].id, "show");
  EXPECT_EQ(f.windows->tray[0].text, "Show");
  EXPECT_TRUE(f.windows->tray[1].separator);
  EXPECT_EQ(f.windows->tray[2].id, "quit");
  EXPECT_EQ(f.windows->tray[2].text, "Quit Korvel");
  EXPECT_EQ(f.windows->tray_tooltip_seen, "Korvel");

  f.shell->on_tray_menu("show");  // no main window: nothing, no failure
  EXPECT_TRUE(f.windows->calls.empty());
  // The fake opens no main window by itself; adding the label is enough for the shell to find one.
  f.windows->open.insert("main");
  f.shell->on_tray_menu("show");
  // The two clicks together add one more show and focus pair to the pair from the menu choice.
  f.shell->on_tray_click(false);
  f.shell->on_tray_click(true);
  EXPECT_EQ(f.windows->calls, (std::vector<std::string>{"show main", "focus main", "show main", "focus main"}));
  f.shell->on_tray_menu("other");
  EXPECT_FALSE(f.windows->exit_code);
  f.shell->on_tray_menu("quit");
  EXPECT_EQ(f.windows->exit_code, 0);
}

// Setup on a failing tray must leave the hooks unset, yet the update bridge is already in place. A
// second shell on the same state also sets up successfully, but the hooks and bridge of the first
// one stay.
TEST(ShellSetup, FillsTheHooksOnceAndAFailedTrayFillsNone) {
  Fixture failing;
  failing.windows->fail_tray = true;
  EXPECT_FALSE(failing.shell->setup());
  EXPECT_FALSE(failing.app.shared_state->fullscreen_hook.is_set());
  EXPECT_FALSE(failing.app.shared_state->open_link_hook.is_set());

  Fixture f;
  ASSERT_TRUE(f.shell->setup());
  auto& s = *f.app.shared_state;
  ASSERT_TRUE(s.fullscreen_hook.is_set() && s.pip_hook.is_set() && s.anilib_login_hook.is_set() && s.open_link_hook.is_set());
  // The desktop application offers updates; the bridge comes first, so even a failed tray has it.
  EXPECT_TRUE(failing.app.shared_state->update_bridge.is_set());
  ASSERT_TRUE(s.update_bridge.is_set());
  // Copied by value, so the later comparison would notice a replaced bridge even if it sat at the
  // same address.
  const auto first_bridge = *s.update_bridge.get();
  const auto* first = s.fullscreen_hook.get();
  Shell second(f.windows, f.app);
  ASSERT_TRUE(second.setup());
  EXPECT_EQ(s.fullscreen_hook.get(), first);
  EXPECT_EQ(*s.update_bridge.get(), first_bridge);
}

// Only closing main asks for exit, with code 0. When the mini window is gone, "close" is recorded
// as the pending action unless another one is already waiting.
TEST(ShellWindowEvents, ClosingMainEndsTheProgramAndAGoneMiniWindowIsRecorded) {
  Fixture f;
  EXPECT_TRUE(f.shell->on_close_requested("main"));
  EXPECT_EQ(f.windows->exit_code, 0);
  // Cleared so that the check after the next two calls shows that neither of them asked for exit.
  f.windows->exit_code.reset();
  EXPECT_FALSE(f.shell->on_close_requested("pip"));
  EXPECT_FALSE(f.shell->on_close_requested("anilib-login"));
  EXPECT_FALSE(f.windows->exit_code);

  // Reads the state afresh on each call, so every check sees the latest action.
  auto action = [&] { return f.app.shared_state->pip.get().value().action; };
  f.shell->on_destroyed("anilib-login");
  EXPECT_EQ(action(), std::nullopt);
  f.shell->on_destroyed("pip");
  EXPECT_EQ(action(), "close");
  (void)f.app.shared_state->pip.write([](auto& s) { s.action = "return"; });
  f.shell->on_destroyed("pip");
  EXPECT_EQ(action(), "return");  // a pending action stays
}

// The result is in logical units: the monitor's size is divided by its scale, then 504 is taken
// off the right edge and 360 off the bottom. At scale 1.5, 1920 / 1.5 - 504 = 776 and 1080 / 1.5 -
// 360 = 360. The monitor's own origin counts as well: one starting at x 1920 with width 1280 ends
// at 3200, which gives 2696. Without a monitor there is no position.
TEST(MiniWindow, PlacementAtTheBottomRight) {
  EXPECT_EQ(pip_position(Monitor{0, 0, 1920, 1080, 1.5}), (Point{776, 360}));
  EXPECT_EQ(pip_position(Monitor{0, 0, 1920, 1080, 1}), (Point{1416, 720}));
  EXPECT_EQ(pip_position(Monitor{1920, 0, 1280, 1024, 1}), (Point{3200 - 504, 1024 - 360}));
  EXPECT_EQ(pip_position(std::nullopt), std::nullopt);
}

TEST(MiniWindow, OpensOnceThenReloadsAndClosesThroughTheMainThread) {
  Fixture f;
  f.windows->monitor = Monitor{0, 0, 1920, 1080, 1};
  // Declared after the fixture, so it is destroyed first: the jthread requests a stop and joins
  // while the fake windows still exist, also when an ASSERT leaves the test early.
  std::jthread main([&](std::stop_token stop) { f.windows->run_main(stop); });
  ASSERT_TRUE(f.shell->pip_hook(true));
  ASSERT_TRUE(f.windows->created);
  EXPECT_EQ(f.windows->created->url, "http://127.0.0.1:10300/?pip=1");
  EXPECT_EQ(f.windows->created->title, "Korvel - mini");
  EXPECT_EQ(f.windows->created->position, (Point{1416, 720}));
  EXPECT_TRUE(f.windows->created->always_on_top);
  EXPECT_EQ(f.windows->created->init_script,
            "document.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);");
  // Emptied so that a second creation would be visible; an open window must be reloaded and shown
  // instead.
  f.windows->created.reset();
  ASSERT_TRUE(f.shell->pip_hook(true));
  EXPECT_FALSE(f.windows->created);  // no second window
  EXPECT_EQ(f.windows->calls, (std::vector<std::string>{"reload pip", "show pip"}));
  ASSERT_TRUE(f.shell->pip_hook(false));
  EXPECT_FALSE(f.windows->open.contains("pip"));
  EXPECT_TRUE(f.shell->pip_hook(false));  // closing what is not open
  // The window is closed by now, so this call takes the creating path and must pass its failure
  // on.
  f.windows->fail_create = true;
  EXPECT_FALSE(f.shell->pip_hook(true));
}

TEST(ShellHooks, AnswerNoWhenTheMainThreadCannotOrDoesNotAnswer) {
  Fixture f;
  // Shortens the wait, because the first call below can end only by running out of time.
  f.shell->hook_wait = std::chrono::milliseconds(50);
  EXPECT_FALSE(f.shell->pip_hook(true));  // posted, but no main thread runs it
  f.windows->fail_post = true;
  EXPECT_FALSE(f.shell->pip_hook(true));
  EXPECT_FALSE(f.shell->anilib_login_hook("en"));
}

// The sign-in window is titled in the page's language, and the state follows whether it is
// open, so the page stops waiting once the user closed it.
TEST(ShellHooks, SignInWindowTitleAndOpenState) {
  Fixture f;
  std::jthread main([&](std::stop_token stop) { f.windows->run_main(stop); });
  // A reference to the live state, so each check below sees what the hook and on_destroyed
  // changed.
  auto& open = f.app.shared_state->anilib_window_open;
  EXPECT_FALSE(open);
  struct Case {
    std::string_view language;
    std::string_view title;
  };
  // Russian is the fallback title, as the empty language shows.
  for (const Case& c : {Case{"en", "Korvel - Sign in to anilib"}, Case{"ru", "Korvel - Вход в anilib"}, Case{"", "Korvel - Вход в anilib"}}) {
    f.windows->calls.clear();
    // The fake still lists anilib-login from the previous pass, because on_destroyed does not
    // touch its labels. The hook must reach open_anilib_login all the same, or calls would be
    // empty.
    ASSERT_TRUE(f.shell->anilib_login_hook(c.language));
    EXPECT_EQ(f.windows->calls, (std::vector<std::string>{"anilib " + std::string(c.title)})) << c.language;
    EXPECT_TRUE(open);
    f.shell->on_destroyed("anilib-login");
    EXPECT_FALSE(open);
  }
  // Another window going leaves the state alone.
  ASSERT_TRUE(f.shell->anilib_login_hook("en"));
  f.shell->on_destroyed("pip");
  EXPECT_TRUE(open);
}

// No thread runs the queue here, so both hooks have to answer without a posted task.
TEST(ShellHooks, FullscreenAndOpenLink) {
  Fixture f;
  EXPECT_FALSE(f.shell->fullscreen_hook(true));  // no main window
  f.windows->open.insert("main");
  EXPECT_TRUE(f.shell->fullscreen_hook(true));
  EXPECT_TRUE(f.shell->fullscreen_hook(false));
  // A space, quotes and a semicolon must reach open_uri unchanged, as one string.
  const std::string odd = "https://example.org/a b\"c'd;rm -rf";
  EXPECT_TRUE(f.shell->open_link_hook(odd));
  EXPECT_EQ(f.windows->calls, (std::vector<std::string>{"fullscreen main", "windowed main", "open " + odd}));
  f.windows->fail_uri = true;
  EXPECT_FALSE(f.shell->open_link_hook("https://example.org/"));
}

}  // namespace
}  // namespace korvel_ru::app
