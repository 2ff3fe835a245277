/*
 * Runs the download fetchers against a scripted server on the loopback and checks files, error
 * texts and the number of requests made. fetch_bytes gets one body with retries, fetch_all writes
 * a list of items into a folder with a bounded number in flight, and fetch_to_file streams one
 * large body to disk. Each test sets the upstream's answers first and then drives the coroutine
 * through run, which blocks until it has ended. The counts and messages expected below follow from
 * the limits in quick(), so the two have to change together.
 */
#include "server/downloads/download_fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "parser/net/http_client.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/process.hpp"

namespace korvel_server::download {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvel_parser::HttpClient;
using korvel_test::FixtureRequest;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;

// The fixture listens on the loopback, which downloads refuse: this client is the one without
// that check.
HttpClient loopback_client() {
  korvel_parser::http_client::HttpOptions options;
  options.user_agent = "test";
  options.timeout = 0ms;
  return *HttpClient::create(options);
}

// The tests rest on these values: three attempts bound the request counts, two in flight bound the
// connections, and the 300 ms limit appears as "0.3 s" in the stall message.
FetchOptions quick() { return FetchOptions{.in_flight = 2, .attempts = 3, .retry_wait = 10ms, .stall_limit = 300ms}; }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the awaitable on a context of its own thread, as a job runs on a server context.
template <class T>
T run(asio::awaitable<T> op) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(op), asio::use_future);
  // The thread starts after co_spawn, so the context already has work and run() does not return at
  // once. It returns by itself when the coroutine has ended, which lets the join finish.
  std::thread runner([&io] { io.run(); });
  T result = done.get();
  runner.join();
  return result;
}

class DownloadFetch : public testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir); }
  FixtureServer upstream;
  HttpClient client = loopback_client();
  asio::thread_pool pool{2};
  fs::path dir = korvel_test::make_temp_dir("korvel-fetch-");
};

TEST_F(DownloadFetch, AllFilesWrittenWholeWithABoundedNumberInFlight) {
  std::vector<FetchItem> items;
  for (int i = 0; i < 6; ++i) {
    // Every body has its own number and length, so swapped, mixed or shortened files would show.
    std::string body = "segment-" + std::to_string(i) + std::string(1000 * (i + 1), 'x');
    FixtureResponse answer = FixtureResponse::text(body, "video/mp2t");
    // The delay makes the requests overlap; with instant answers a fetch without a bound might
    // also get by on two connections.
    answer.delay = 40ms;
    upstream.on("GET", "/s" + std::to_string(i), answer);
    items.push_back({upstream.base_url() + "/s" + std::to_string(i), "seg" + std::to_string(i) + ".ts"});
  }
  std::mutex mutex;
  std::vector<std::uint64_t> sizes;
  Progress done = [&](std::uint64_t size) {
    // The lock lets the callback be called from any thread, so the test does not depend on where
    // the fetch reports.
    std::lock_guard lock(mutex);
    sizes.push_back(size);
  };
  auto fetched = run(fetch_all(client, items, dir, pool, quick(), done));
  ASSERT_TRUE(fetched) << fetched.error().full();
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(read(dir / ("seg" + std::to_string(i) + ".ts")),
              "segment-" + std::to_string(i) + std::string(1000 * (i + 1), 'x'));
  // Progress is called once for each file, with that file's size.
  EXPECT_EQ(sizes.size(), 6u);
  std::uint64_t total = 0;
  for (auto s : sizes) total += s;
  // Each body has 9 characters of label and 1000 to 6000 of filling: 6 * 9 + 1000 * (1 + 2 + 3 + 4
  // + 5 + 6) = 21054.
  EXPECT_EQ(total, 6u * 9 + 21000);
  EXPECT_LE(upstream.connections(), 2u);  // two workers, each on its own connection
  EXPECT_EQ(upstream.requests().size(), 6u);
}

TEST_F(DownloadFetch, PassingFailuresAreRetriedAndFinalOnesAreNot) {
  struct Case {
    std::string name;
    std::vector<FixtureResponse> answers;  // one per attempt; the last repeats
    bool ok;
    std::size_t requests;
    std::string error;  // the whole message chain, for a failure
  };
  FixtureResponse good = FixtureResponse::text("payload", "video/mp2t");
  FixtureResponse cut;
  // The header promises 1000 bytes and only 11 follow, so the status is 200 and the failure shows
  // only while the body is read.
  cut.raw = std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a part");
  FixtureResponse dropped;
  dropped.drop = true;
  FixtureResponse stalled = FixtureResponse::text(std::string(100, 's'), "video/mp2t");
  stalled.piece_size = 10;
  // A second between pieces of 10 bytes is longer than the 300 ms stall limit, so the attempt ends
  // at a gap although the answer is a good one.
  stalled.piece_delay = 1s;
  const std::string url_of = upstream.base_url() + "/seg";
  // The cases that must fail at once have a good second answer, so a wrong retry would turn them
  // into a success and be noticed.
  const Case cases[] = {
      {"503 then 200", {FixtureResponse::with_status(503), FixtureResponse::with_status(502), good}, true, 3, ""},
      {"429 then 200", {FixtureResponse::with_status(429), good}, true, 2, ""},
      {"a dropped connection", {dropped, good}, true, 2, ""},
      {"a body cut short", {cut, good}, true, 2, ""},
      {"a stall", {stalled, good}, true, 2, ""},
      {"404 at once", {FixtureResponse::with_status(404), good}, false, 1, "HTTP 404 Not Found"},
      {"403 at once", {FixtureResponse::with_status(403), good}, false, 1, "HTTP 403 Forbidden"},
      {"500 every time", {FixtureResponse::with_status(500)}, false, 3, "HTTP 500 Internal Server Error"},
      {"stalled every time", {stalled}, false, 3, "no data for 0.3 s"},
  };
  for (const Case& c : cases) {
    upstream.clear_requests();
    // The counter is shared so that copies of the handler count together, and it is new for each
    // case so that every case begins at its first answer.
    auto attempt = std::make_shared<std::atomic<std::size_t>>(0);
    std::vector<FixtureResponse> answers = c.answers;
    upstream.on("GET", "/seg", [attempt, answers](const FixtureRequest&) {
      std::size_t i = (*attempt)++;
      // The index stops at the last answer: with a single 500, attempts 0, 1 and 2 all get it. The
      // list must not be empty, or the subtraction would wrap around.
      return answers[std::min(i, answers.size() - 1)];
    });
    std::string url = url_of;
    auto got = run(fetch_bytes(client, url, quick()));
    EXPECT_EQ(got.has_value(), c.ok) << c.name << ": " << (got ? std::string("ok") : got.error().full());
    if (got) EXPECT_EQ(*got, "payload") << c.name;
    else EXPECT_EQ(got.error().full(), c.error) << c.name;
    EXPECT_EQ(upstream.count("/seg"), c.requests) << c.name;
  }
}

TEST_F(DownloadFetch, TheFirstFailureStopsTheRest) {
  std::vector<FetchItem> items;
  for (int i = 0; i < 20; ++i) {
    std::string path = "/s" + std::to_string(i);
    // Items 0 and 1 go out together as two may be in flight, so the failure comes early. With 20
    // ms for each answer only a few more can have started by then, far from all 20.
    FixtureResponse answer = i == 1 ? FixtureResponse::with_status(410) : FixtureResponse::text("ok", "video/mp2t");
    answer.delay = 20ms;
    upstream.on("GET", path, answer);
    items.push_back({upstream.base_url() + path, "seg" + std::to_string(i) + ".ts"});
  }
  // A default-constructed callback stands for no interest in progress, and the fetch has to get
  // along without one.
  Progress none;
  auto fetched = run(fetch_all(client, items, dir, pool, quick(), none));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().full(), "fetch " + upstream.base_url() + "/s1: HTTP 410 Gone");
  EXPECT_LT(upstream.requests().size(), 6u);
}

TEST_F(DownloadFetch, AWriteThatFailsEndsTheFetch) {
  upstream.on("GET", "/s0", FixtureResponse::text("data", "video/mp2t"));
  // The download itself succeeds, but the item's name points into a folder that does not exist, so
  // the error names the path and not the address.
  std::vector<FetchItem> items = {{upstream.base_url() + "/s0", "missing-folder/seg0.ts"}};
  Progress none;
  auto fetched = run(fetch_all(client, items, dir, pool, quick(), none));
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().message().starts_with("write " + (dir / "missing-folder/seg0.ts").string()))
      << fetched.error().full();
}

TEST_F(DownloadFetch, ADirectFileStreamsToDiskAndStartsAgainAfterACut) {
  std::string big;
  for (int i = 0; i < 300'000; ++i) big += static_cast<char>('a' + i % 26);
  auto attempt = std::make_shared<std::atomic<int>>(0);
  upstream.on("GET", "/ep.mp4", [attempt, big](const FixtureRequest&) {
    if ((*attempt)++ == 0) {
      FixtureResponse cut;
      // The first answer declares 300000 bytes and ends after 120000.
      cut.raw = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", big.size(), big.substr(0, 120'000));
      return cut;
    }
    FixtureResponse whole = FixtureResponse::text(big, "video/mp4");
    whole.piece_size = 64 * 1024;
    return whole;
  });
  std::vector<std::uint64_t> progress;
  Progress note = [&](std::uint64_t so_far) { progress.push_back(so_far); };
  std::string url = upstream.base_url() + "/ep.mp4";
  auto fetched = run(fetch_to_file(client, url, dir / "source", pool, quick(), note));
  ASSERT_TRUE(fetched) << fetched.error().full();
  // Equality with the whole body shows that the second attempt replaced the first 120000 bytes and
  // did not append to them. Comparing inside EXPECT_TRUE keeps both bodies out of a failure
  // message.
  EXPECT_TRUE(read(dir / "source") == big);
  ASSERT_FALSE(progress.empty());
  // Progress here is the size so far in the current attempt: the last value is 300000, not 420000
  // for both attempts together.
  EXPECT_EQ(progress.back(), big.size());
  EXPECT_EQ(upstream.count("/ep.mp4"), 2u);

  upstream.on("GET", "/gone.mp4", FixtureResponse::with_status(404));
  url = upstream.base_url() + "/gone.mp4";
  auto missing = run(fetch_to_file(client, url, dir / "other", pool, quick(), note));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "fetch " + url + ": HTTP 404 Not Found");
}

}  // namespace
}  // namespace korvel_server::download
