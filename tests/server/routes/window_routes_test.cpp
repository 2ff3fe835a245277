// The window routes with fake shell hooks (answering true, false, or no shell at all) and an
// injected monotonic clock for the grace and staleness times.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes::window {
namespace {

using korvel_test::Api;
using korvel_test::make_state;
using namespace std::chrono_literals;

enum class Shell { absent, works, fails };

// A state whose hooks answer as the shell would, recording their calls, on a clock that moves
// only when told.
struct Rig {
  std::shared_ptr<state::AppState> state = make_state();
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
  Api api{state};

  explicit Rig(Shell shell) {
    auto at = ms;
    state->pip_clock = [at] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(at->load())); };
    if (shell == Shell::absent) return;
    bool result = shell == Shell::works;
    auto log = calls;
    state->fullscreen_hook.set([log, result](bool on) {
      log->push_back(on ? "fullscreen on" : "fullscreen off");
      return result;
    });
    state->pip_hook.set([log, result](bool open) {
      log->push_back(open ? "pip open" : "pip close");
      return result;
    });
  }
  void advance(std::chrono::milliseconds by) { *ms += by.count(); }
  std::string pip_state() { return api.get("/api/window/pip/state").body; }
};

TEST(WindowRoutes, AnswersWithAndWithoutAShell) {
  struct Case {
    Shell shell;
    const char* supported;
    int fullscreen_status;
    const char* fullscreen_body;
    int pip_status;
    const char* pip_body;
  };
  const Case cases[] = {
      {Shell::absent, R"({"supported":false})", 501, R"({"error":"no native window","ok":false})", 501,
       R"({"error":"no native window","ok":false})"},
      {Shell::works, R"({"supported":true})", 200, R"({"ok":true,"on":true})", 200, R"({"ok":true})"},
      {Shell::fails, R"({"supported":true})", 500, R"({"ok":false})", 500,
       R"({"error":"could not open the window","ok":false})"},
  };
  for (const Case& c : cases) {
    Rig rig(c.shell);
    SCOPED_TRACE(c.supported + std::string(" ") + c.fullscreen_body);
    EXPECT_EQ(rig.api.get("/api/window/fullscreen").body, c.supported);
    EXPECT_EQ(rig.api.get("/api/window/pip").body, c.supported);
    auto fs = rig.api.post("/api/window/fullscreen", R"({"on":true})");
    EXPECT_EQ(fs.status, c.fullscreen_status);
    EXPECT_EQ(fs.body, c.fullscreen_body);
    auto pip = rig.api.post("/api/window/pip", R"({"session":{"start":95,"title":"x"}})");
    EXPECT_EQ(pip.status, c.pip_status);
    EXPECT_EQ(pip.body, c.pip_body);
    EXPECT_EQ(rig.api.post("/api/window/pip/close", "{}").body, R"({"ok":true})");
    if (c.shell == Shell::absent) {
      // The session is not touched without a shell.
      EXPECT_EQ(rig.api.get("/api/window/pip/session").status, 404);
      EXPECT_EQ(rig.api.get("/api/window/pip/session").body, R"({"error":"no session"})");
      EXPECT_TRUE(rig.calls->empty());
    } else {
      EXPECT_EQ(*rig.calls, (std::vector<std::string>{"fullscreen on", "pip open", "pip close"}));
      // A failed opening keeps the session and its grace period.
      EXPECT_EQ(rig.api.get("/api/window/pip/session").body, R"({"start":95,"title":"x"})");
      EXPECT_EQ(rig.pip_state(), R"({"action":null,"duration":0.0,"open":true,"paused":false,"time":95.0})");
    }
  }
  Rig rig(Shell::works);
  EXPECT_EQ(rig.api.post("/api/window/fullscreen", R"({"on":false})").body, R"({"ok":true,"on":false})");
  EXPECT_EQ(rig.api.post("/api/window/fullscreen", R"({})").status, 422);
  EXPECT_EQ(rig.api.post("/api/window/pip", R"({})").status, 422);
}

TEST(WindowRoutes, GraceAndStalenessOnTheInjectedClock) {
  Rig rig(Shell::works);
  EXPECT_EQ(rig.pip_state(), R"({"action":null,"duration":0.0,"open":false,"paused":false,"time":0.0})");
  ASSERT_EQ(rig.api.post("/api/window/pip", R"({"session":{"start":95,"title":"x"}})").status, 200);
  rig.advance(19'999ms);
  EXPECT_NE(rig.pip_state().find(R"("open":true)"), std::string::npos);
  rig.advance(1'001ms);  // 21 s without a report
  EXPECT_NE(rig.pip_state().find(R"("open":false)"), std::string::npos);

  // A report every second keeps it open; 4 s after the last one it is stale, grace or not.
  ASSERT_EQ(rig.api.post("/api/window/pip", R"({"session":{"start":1}})").status, 200);
  for (int i = 0; i < 3; ++i) {
    rig.advance(1s);
    EXPECT_EQ(rig.api.post("/api/window/pip/progress", R"({"time":12.5,"duration":1440,"paused":true})").body,
              R"({"ok":true})");
    EXPECT_EQ(rig.pip_state(), R"({"action":null,"duration":1440.0,"open":true,"paused":true,"time":12.5})");
  }
  rig.advance(3'999ms);
  EXPECT_NE(rig.pip_state().find(R"("open":true)"), std::string::npos);
  rig.advance(1ms);
  EXPECT_NE(rig.pip_state().find(R"("open":false)"), std::string::npos);
  // A new report revives a stale session.
  rig.api.post("/api/window/pip/progress", R"({"time":20})");
  EXPECT_EQ(rig.pip_state(), R"({"action":null,"duration":0.0,"open":true,"paused":false,"time":20.0})");

  // A clock reading before the stored instant counts as young.
  rig.advance(-10s);
  EXPECT_NE(rig.pip_state().find(R"("open":true)"), std::string::npos);
}

TEST(WindowRoutes, ActionsEndTheSessionUntilTheNextOpening) {
  Rig rig(Shell::works);
  ASSERT_EQ(rig.api.post("/api/window/pip", R"({"session":"just text"})").status, 200);
  EXPECT_EQ(rig.api.get("/api/window/pip/session").body, R"("just text")");
  EXPECT_NE(rig.pip_state().find(R"("time":0.0)"), std::string::npos);
  rig.api.post("/api/window/pip/progress", R"({"time":300,"action":"return"})");
  EXPECT_EQ(rig.pip_state(), R"({"action":"return","duration":0.0,"open":false,"paused":false,"time":300.0})");
  rig.api.post("/api/window/pip/progress", R"({"time":301})");
  EXPECT_EQ(rig.pip_state(), R"({"action":"return","duration":0.0,"open":false,"paused":false,"time":301.0})");

  // The shell's "close" on destruction, then a new opening clears it.
  ASSERT_TRUE(rig.state->pip.write([](auto& s) { s.action = "close"; }));
  ASSERT_EQ(rig.api.post("/api/window/pip", R"({"session":{"start":7.5}})").status, 200);
  EXPECT_EQ(rig.pip_state(), R"({"action":null,"duration":0.0,"open":true,"paused":false,"time":7.5})");

  // Closing forgets the last report: within the grace period the window still counts as starting.
  rig.api.post("/api/window/pip/progress", R"({"time":8})");
  ASSERT_EQ(rig.api.post("/api/window/pip/close", "").body, R"({"ok":true})");
  EXPECT_NE(rig.pip_state().find(R"("open":true)"), std::string::npos);
  rig.advance(20s);
  EXPECT_NE(rig.pip_state().find(R"("open":false)"), std::string::npos);
}

}  // namespace
}  // namespace korvel_server::routes::window
