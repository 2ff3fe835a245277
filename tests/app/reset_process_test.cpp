// Clients that reset their connections right after sending a whole request, on the routes whose
// work runs on the blocking pool: the server must outlive every one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/app/process_support.hpp"
#include "tests/support/process.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ResetProcess, TwoThousandResetsOnPoolRoutesLeaveTheServerAnswering) {
  // A front-end folder of our own, so that static files come from the disk through the pool.
  auto dist = fs::path(make_temp_dir("korvel-dist-"));
  std::ofstream(dist / "index.html") << "<!doctype html><title>k</title>";
  fs::create_directories(dist / "assets");
  std::ofstream(dist / "assets" / "app.js") << std::string(925 * 1024, 'j');
  Korvel korvel({.env = {{"KORVEL_FRONTEND_DIST", dist.string()}}});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();

  auto settings = korvel.get("/api/settings");
  ASSERT_EQ(settings.status, 200) << settings.body;
  const std::vector<std::string> requests = {
      request("GET", "/assets/app.js", korvel_port),
      request("GET", "/", korvel_port),
      request("GET", "/api/library", korvel_port),
      request("POST", "/api/settings", korvel_port, "Content-Type: application/json\r\n", settings.body),
      request("POST", "/api/settings/welcome", korvel_port),
  };

  constexpr int threads = 8;
  constexpr int per_thread = 250;
  std::atomic<int> sent{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        try {
          RawClient client(korvel_port);
          client.send(requests[static_cast<std::size_t>(t + i) % requests.size()]);
          client.reset();
          ++sent;
        } catch (const std::exception&) {
          // A refused connect counts as not sent; the count is checked below.
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(sent.load(), threads * per_thread);

  // Still running, and every kind of route still answers.
  EXPECT_FALSE(korvel.wait(0ms).has_value()) << korvel.err();
  auto health = korvel.get("/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(korvel.get("/api/library").status, 200);
  auto file = korvel.get("/assets/app.js");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body.size(), 925u * 1024);
  auto saved = korvel.post_json("/api/settings", settings.body);
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(korvel.terminate(), 0) << korvel.err();
  fs::remove_all(dist);
}

}  // namespace
}  // namespace korvel_test
