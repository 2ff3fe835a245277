// The update routes over a bridge of the test's own: the state they keep and every answer.
#include <gtest/gtest.h>

#include "server/routes/update.hpp"
#include "server/state/state.hpp"
#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes::update {
namespace {

using korvel_server::update::CheckResult;
using korvel_server::update::InstallProgressFn;
using korvel_server::update::InstallResult;
using korvel_server::update::UpdateInfo;
using korvel_test::Api;
using korvel_test::make_state;

// A bridge the test scripts from outside. It holds the next results as plain fields, so a test
// keeps its own shared_ptr, changes a field between requests and sees the routes react. Results
// are copied out rather than consumed, so a value stays in force until the test replaces it.
class FakeBridge final : public korvel_server::update::UpdateBridge {
 public:
  // An empty optional is a successful check that found nothing; a failed check is a
  // std::unexpected with text instead.
  CheckResult next_check = std::optional<UpdateInfo>();
  InstallResult next_install;
  int restarts = 0;

  boost::asio::awaitable<CheckResult> check() override { co_return next_check; }
  // Both reports are made before the result is returned, even when that result is a failure. A
  // failing install has therefore already reported 150 of 150, which lets the test see that the
  // error status drops those counts.
  boost::asio::awaitable<InstallResult> install(InstallProgressFn progress) override {
    (*progress)(100, 150);
    (*progress)(150, 150);
    co_return next_install;
  }
  // The same version as the answer given with no bridge, so these bodies do not show which source
  // a route read it from.
  std::string current_version() const override { return "0.2.7"; }
  void restart() override { ++restarts; }
};

// The status before any check: the stage is an empty string here and becomes "idle" only after a
// check has succeeded. Bodies are compared as whole strings, so key order and spacing count too.
constexpr std::string_view fresh =
    R"({"available":false,"currentVersion":"0.2.7","info":null,)"
    R"("status":{"downloaded":0,"error":null,"stage":"","total":null},"supported":true})";

TEST(UpdateRoutes, WithoutABridgeOnlyTheStatusAnswers) {
  auto state = make_state();
  Api api(state);
  auto status = api.get("/api/update");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"available":false,"currentVersion":"0.2.7","info":null,)"
                         R"("status":{"downloaded":0,"error":null,"stage":"","total":null},"supported":false})");
  // The three actions need a bridge and answer 501 without one; the route is streamed into the
  // failure message to tell which of them broke.
  for (const char* route : {"/api/update/check", "/api/update/install", "/api/update/restart"}) {
    auto refused = api.post(route);
    EXPECT_EQ(refused.status, 501) << route;
    EXPECT_EQ(refused.body, R"({"error":"updates are only available in the desktop app","supported":false})");
  }
}

TEST(UpdateRoutes, ChecksInstallsAndTheStateTheyLeave) {
  auto state = make_state();
  auto bridge = std::make_shared<FakeBridge>();
  ASSERT_TRUE(state->update_bridge.set(bridge));
  Api api(state);
  EXPECT_EQ(api.get("/api/update").body, fresh);

  // Nothing found: nothing to install.
  auto none = api.post("/api/update/check");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, R"({"available":false,"currentVersion":"0.2.7","info":null,)"
                       R"("status":{"downloaded":0,"error":null,"stage":"idle","total":null},"supported":true})");
  // An install needs an update found by an earlier check. The check above succeeded but stored
  // none, so this is a 409.
  auto early = api.post("/api/update/install");
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.body, R"({"error":"no update checked yet"})");

  // Found.
  bridge->next_check = std::optional<UpdateInfo>(UpdateInfo{"0.3.0", "Faster", "2026-03-01 9:05:00.0 +00:00:00"});
  auto found = api.post("/api/update/check");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, R"({"available":true,"currentVersion":"0.2.7",)"
                        R"("info":{"date":"2026-03-01 9:05:00.0 +00:00:00","notes":"Faster","version":"0.3.0"},)"
                        R"("status":{"downloaded":0,"error":null,"stage":"idle","total":null},"supported":true})");

  // A failed check keeps what the last one found.
  bridge->next_check = std::unexpected(std::string("update check: offline"));
  // The error answer says available is false, yet the stored update survives: the GET that follows
  // still offers 0.3.0.
  auto failed = api.post("/api/update/check");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body, R"({"available":false,"error":"update check: offline",)"
                         R"("status":{"downloaded":0,"error":"update check: offline","stage":"error","total":null},)"
                         R"("supported":true})");
  auto after_failure = api.get("/api/update");
  EXPECT_NE(after_failure.body.find(R"("available":true)"), std::string::npos) << after_failure.body;
  EXPECT_NE(after_failure.body.find(R"("version":"0.3.0")"), std::string::npos);

  // An install runs on after its answer and leaves its last report visible.
  auto accepted = api.post("/api/update/install");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, R"({"ok":true})");
  auto ready = api.get("/api/update");
  EXPECT_NE(ready.body.find(R"("status":{"downloaded":150,"error":null,"stage":"ready","total":150})"), std::string::npos)
      << ready.body;

  // A failed install records its text; the update stays offered, and may be installed again.
  bridge->next_install = std::unexpected(std::string("minisign: the signature does not match the file"));
  // Still 200, because the answer only accepts the install. Its failure can be read from the
  // status alone.
  EXPECT_EQ(api.post("/api/update/install").status, 200);
  auto broken = api.get("/api/update");
  EXPECT_NE(broken.body.find(R"("status":{"downloaded":0,"error":"minisign: the signature does not match the file",)"
                             R"("stage":"error","total":null})"),
            std::string::npos)
      << broken.body;
  EXPECT_NE(broken.body.find(R"("available":true)"), std::string::npos);

  // One install at a time.
  ASSERT_TRUE(state->update.write([](auto& s) { s.progress.stage = "downloading"; }));
  auto second = api.post("/api/update/install");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, R"({"error":"install already in progress"})");
  // A report changes the counts and the stage, and leaves the rest.
  on_install_progress(*state, 100, std::nullopt);
  auto reported = api.get("/api/update").body;
  EXPECT_NE(reported.find(R"("status":{"downloaded":100,"error":"minisign: the signature does not match the file",)"
                          R"("stage":"downloading","total":null})"),
            std::string::npos)
      << reported;

  // A bridge whose restart comes back.
  auto restarted = api.post("/api/update/restart");
  EXPECT_EQ(restarted.status, 200);
  EXPECT_EQ(restarted.body, R"({"ok":true})");
  EXPECT_EQ(bridge->restarts, 1);
}

// While its install runs, the page checks again and asks for a second install: refused, and
// the running install's status is left as it is, with no error of that refusal.
class BusyBridge final : public korvel_server::update::UpdateBridge {
 public:
  // Must be set before an install runs, since calling an empty std::function throws.
  std::function<void()> while_installing;
  boost::asio::awaitable<CheckResult> check() override {
    co_return std::optional<UpdateInfo>(UpdateInfo{"0.3.0", std::nullopt, std::nullopt});
  }
  boost::asio::awaitable<InstallResult> install(InstallProgressFn progress) override {
    // As the real updater: one install at a time.
    if (running) co_return std::unexpected(std::string("update install: an install is already running"));
    running = true;
    (*progress)(10, 20);
    // Runs inside the install, between its two reports and while running is true, so requests made
    // here meet an install that has not ended.
    while_installing();
    (*progress)(20, 20);
    running = false;
    co_return InstallResult();
  }
  std::string current_version() const override { return "0.2.7"; }
  void restart() override {}
  bool running = false;
};

TEST(UpdateRoutes, ARefusedInstallAnswersItsRequestOnly) {
  auto state = make_state();
  auto bridge = std::make_shared<BusyBridge>();
  ASSERT_TRUE(state->update_bridge.set(bridge));
  Api api(state);
  // Stores an update first; without one the install below would be refused with 409.
  ASSERT_EQ(api.post("/api/update/check").status, 200);
  korvel_test::Answer check, second, during;
  // Captures locals by reference, so it may only run while this test's scope is alive. The last
  // install runs it again and overwrites the three answers, which have been checked by then.
  bridge->while_installing = [&] {
    check = api.post("/api/update/check");
    second = api.post("/api/update/install");
    during = api.get("/api/update");
  };
  EXPECT_EQ(api.post("/api/update/install").status, 200);
  EXPECT_EQ(check.status, 200) << check.body;
  EXPECT_EQ(second.status, 409) << second.body;
  // This is the route's own text, not the bridge's "an install is already running", so the request
  // was turned away without that error reaching the status.
  EXPECT_EQ(second.body, R"({"error":"install already in progress"})");
  // The nested check has put the stage back to "idle", yet the second install was refused. The
  // stage text alone therefore cannot be what guards a running install.
  EXPECT_NE(during.body.find(R"("error":null,"stage":"idle")"), std::string::npos) << during.body;
  auto after = api.get("/api/update").body;
  // The report of 20 of 20 made after the nested requests still lands, and the install ends as
  // "ready" despite the check in between.
  EXPECT_NE(after.find(R"("status":{"downloaded":20,"error":null,"stage":"ready","total":20})"), std::string::npos) << after;
  // Once it has ended, another install is accepted.
  EXPECT_EQ(api.post("/api/update/install").status, 200);
}

}  // namespace
}  // namespace korvel_server::routes::update
