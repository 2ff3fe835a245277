/*
 * Posts orders to the download start route and reads them back through the list route, with both
 * working on the queue held by one AppState. A start request turns each episode into a queued
 * record, numbers the records from 1 and signals the worker; no worker runs here, so the records
 * stay as they were queued. The tests also look at the state directly, for the wake signal and the
 * creation time, which the start answer does not show.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "server/downloads/download.hpp"
#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes {
namespace {

using namespace std::chrono_literals;
using korvel_test::Api;
using korvel_test::make_state;

TEST(DownloadRoutes, StartQueuesWakesTheWorkerAndListShowsTheRecords) {
  auto state = make_state();
  Api api(state);
  // The clock is read before and after the request, so the creation time can be checked against a
  // range instead of a guessed value.
  const auto before = download::now_unix_ms();
  auto started = api.post("/api/downloads/start",
                          R"({"source":"anilibria","title_id":"9000","title":"Naruto","poster":"https://p/x.jpg",)"
                          R"("season":2,"episodes":[{"id":"9000:1","num":1,"dub":"AniLibria","quality":1080},)"
                          R"({"id":"9000:2","num":2}]})");
  const auto after = download::now_unix_ms();
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, R"({"ids":[1,2],"ok":true})");

  // The worker's signal was given: a wait now returns at once.
  boost::asio::io_context io;
  std::atomic<bool> woken = false;
  // The wait starts after the request has finished, so it succeeds only if the signal is kept
  // until someone waits for it.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await state->download_wake.wait();
        woken = true;
      },
      boost::asio::detached);
  // The time limit turns a missing signal into a failed check instead of a test that hangs.
  io.run_for(200ms);
  EXPECT_TRUE(woken);

  auto listed = api.get("/api/downloads");
  EXPECT_EQ(listed.status, 200);
  auto created = state->downloads.read([](const download::DownloadQueue& q) { return q.records.at(1).created_at; });
  ASSERT_TRUE(created);
  EXPECT_GE(*created, before);
  EXPECT_LE(*created, after);
  // {0} stands in both records: the episodes of one request share a creation time. The second
  // episode was sent without dub and quality, which become "" and 0.
  EXPECT_EQ(listed.body,
            fmt::format(R"({{"jobs":[{{"created_at":{0},"dub":"AniLibria","episode_id":"9000:1","episode_num":1,)"
                        R"("error":"","file_path":"","id":1,"quality":1080,"segs_done":0,"segs_total":0,)"
                        R"("size_bytes":0,"source":"anilibria","state":"queued","title":"Naruto","title_id":"9000"}},)"
                        R"({{"created_at":{0},"dub":"","episode_id":"9000:2","episode_num":2,"error":"",)"
                        R"("file_path":"","id":2,"quality":0,"segs_done":0,"segs_total":0,"size_bytes":0,)"
                        R"("source":"anilibria","state":"queued","title":"Naruto","title_id":"9000"}}]}})",
                        *created));
}

TEST(DownloadRoutes, AnEmptyListQueuesNothing) {
  auto state = make_state();
  Api api(state);
  // Rejected as a whole, and the follow-up request then gets id 1, so a failed start must not use
  // up an id.
  auto started = api.post("/api/downloads/start", R"({"source":"anilibria","title":"Naruto","episodes":[]})");
  EXPECT_EQ(started.status, 500);
  EXPECT_EQ(started.body, R"({"detail":"no episodes to download","error":"queue failed","status":500})");
  EXPECT_EQ(api.get("/api/downloads").body, R"({"jobs":[]})");
  // The next id is still the first one.
  auto next = api.post("/api/downloads/start", R"({"source":"s","title":"T","episodes":[{"id":"e"}]})");
  EXPECT_EQ(next.body, R"({"ids":[1],"ok":true})");
}

}  // namespace
}  // namespace korvel_server::routes
