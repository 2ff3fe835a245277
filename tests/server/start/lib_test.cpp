// Starting the server: the listener and its errors, the route table served over TCP, and the
// metadata-cache snapshot task.
#include <gtest/gtest.h>

#include <thread>

#include "server/http/runtime.hpp"
#include "server/start/lib.hpp"
#include "tests/server/support/raw_http.hpp"
#include "tests/server/support/state_support.hpp"
#include "tests/support/eventually.hpp"

namespace korvel_server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvel_test::eventually;
using korvel_test::LogCapture;

// Starts servers on loopback and checks requests over TCP, the errors for addresses that cannot be
// bound, and the background tasks that start along with the listener. The snapshot tests follow
// the task through the file it writes and the lines it logs, so the log capture is set up before
// the server. This helper opens a state whose files live in the given folder, and throws on
// failure because a function that returns a value cannot use ASSERT.
std::shared_ptr<state::AppState> opened_in(const fs::path& dir) {
  auto state = state::open_server_state({}, dir / "config.toml");
  if (!state) throw std::runtime_error(state.error().full());
  return *state;
}

TEST(LibServer, ServesTheRouteTableOnTheBoundAddress) {
  http::Runtime runtime(2, 2);
  auto state = korvel_test::make_state();
  // Port 0 lets the system pick a free port, so local_address has to report the port really bound,
  // not the one asked for.
  auto handle = start_server(runtime, state, {.address = "127.0.0.1:0"});
  ASSERT_TRUE(handle) << handle.error().full();
  EXPECT_EQ(handle->state, state);
  auto colon = handle->local_address.rfind(':');
  EXPECT_EQ(handle->local_address.substr(0, colon), "127.0.0.1");
  auto port = static_cast<std::uint16_t>(std::stoi(handle->local_address.substr(colon + 1)));
  EXPECT_NE(port, 0);

  korvel_test::RawClient client(port);
  auto health = client.exchange(korvel_test::request("GET", "/api/health", 10300));
  EXPECT_EQ(health.status, 200);
  EXPECT_TRUE(health.body.starts_with(R"({"cache_len":0,)")) << health.body;
  // Keep-alive: the same connection answers again.
  auto missing = client.exchange(korvel_test::request("GET", "/api/none", 10300));
  EXPECT_EQ(missing.status, 404);
}

TEST(LibServer, AddressesThatCannotBeBoundAreErrors) {
  http::Runtime runtime(1, 1);
  auto state = korvel_test::make_state();
  auto first = start_server(runtime, state, {.address = "127.0.0.1:0"});
  ASSERT_TRUE(first);
  // The first server still holds this port, so the second bind must fail.
  auto taken = start_server(runtime, state, {.address = first->local_address});
  ASSERT_FALSE(taken);
  // The outer message names the step and the address; the system's own reason is kept apart as the
  // cause.
  EXPECT_EQ(taken.error().message(), "bind " + first->local_address);
  ASSERT_NE(taken.error().cause(), nullptr);
  EXPECT_EQ(taken.error().cause()->message(), "Address already in use");

  // Text that cannot be parsed fails before any bind, hence the different message.
  auto invalid = start_server(runtime, state, {.address = "not an address"});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid server address");
  EXPECT_NE(invalid.error().cause(), nullptr);
}

TEST(LibSnapshot, TheCacheIsWrittenAtOnceAndThenOnlyAfterAChange) {
  auto dir = fs::path(korvel_test::make_temp_dir());
  auto state = opened_in(dir);
  // Stored before the start, so the first tick already has something to write.
  state->cache->put_json("first", "1");
  LogCapture log;
  http::Runtime runtime(2, 2);
  // The returned handle is dropped at once and the saves below still happen, so the task does not
  // depend on it.
  ASSERT_TRUE(start_server(runtime, state, {.address = "127.0.0.1:0", .snapshot_period = 100ms}));

  // Waits for the file and for the log line separately, because the line may come a moment after
  // the file. The file is read as soon as it exists, so it has to appear complete.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "meta-cache.json"); }));
  EXPECT_NE(korvel_test::read_text_file(dir / "meta-cache.json").find(R"("k":"first")"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return log.count("meta cache snapshot saved") == 1; })) << log.text();
  // The same single line again, this time with its level and target.
  EXPECT_EQ(log.count("DEBUG korvel_server: meta cache snapshot saved"), 1u) << log.text();

  // Unchanged: tick after tick, nothing written and nothing logged.
  auto written = fs::last_write_time(dir / "meta-cache.json");
  // More than four periods of 100 ms, so several ticks pass with nothing to save.
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ(log.count("meta cache snapshot saved"), 1u) << log.text();
  // The modification time would also reveal a rewrite with identical content.
  EXPECT_EQ(fs::last_write_time(dir / "meta-cache.json"), written);

  state->cache->put_json("second", "2");
  // The capture counts from the start of the test, so the second save makes 2.
  ASSERT_TRUE(eventually([&] { return log.count("meta cache snapshot saved") == 2; })) << log.text();
  EXPECT_NE(korvel_test::read_text_file(dir / "meta-cache.json").find(R"("k":"second")"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "meta-cache.json.tmp"));
}

TEST(LibSnapshot, AFailedSaveIsLoggedAndTriedAgainOnTheNextTick) {
  auto dir = fs::path(korvel_test::make_temp_dir());
  auto state = korvel_test::make_state();
  // A regular file cannot serve as a folder, so each save to a path below it fails.
  std::ofstream(dir / "blocker") << "a file where the snapshot's folder should be";
  state->cache->attach_snapshot_file(dir / "blocker" / "meta-cache.json");
  state->cache->put_json("k", "1");
  LogCapture log;
  http::Runtime runtime(2, 2);
  ASSERT_TRUE(start_server(runtime, state, {.address = "127.0.0.1:0", .snapshot_period = 50ms}));
  // Three warnings show that a failed save leaves the change pending; had it been marked as saved,
  // the later ticks would stay quiet.
  ASSERT_TRUE(eventually([&] { return log.count("WARN korvel_server: meta cache save failed: ") >= 3; }))
      << log.text();
  EXPECT_EQ(log.count("meta cache snapshot saved"), 0u);
  // The error's own message, as the cache gives it.
  auto failed = state->cache->save_snapshot();
  ASSERT_FALSE(failed);
  auto text = log.text();
  // Cuts the first warning from its fixed text to the end of the line, to compare it with the
  // error of the direct save above.
  auto line = text.substr(text.find("meta cache save failed: "));
  line = line.substr(0, line.find('\n'));
  EXPECT_EQ(line, "meta cache save failed: " + failed.error().message());
}

TEST(LibTasks, TheDownloadWorkerWaitsForItsSignal) {
  http::Runtime runtime(1, 1);
  auto state = korvel_test::make_state();
  ASSERT_TRUE(start_server(runtime, state, {.address = "127.0.0.1:0"}));
  // Nothing to start yet: a wake-up is taken and the worker waits again.
  state->download_wake.notify();
  state->download_wake.notify();
  std::this_thread::sleep_for(50ms);
  auto queue = state->downloads.get().value();
  // The queue holds no downloads, so neither wake-up may raise the running count.
  EXPECT_EQ(queue.running, 0u);
}

}  // namespace
}  // namespace korvel_server
