// The notification inbox and the new-episode notifier of the running binary.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tests/app/library_support.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These tests check what the inbox does with a file it finds at start-up and how a grown episode
// count becomes a notification. Two of them write the inbox file before starting the binary, then
// compare the HTTP answer and the file on disk. The third fills the library in a first run, stops
// it and lets a second run ask the fixture catalogue for newer counts. This helper serves both as
// input and as expected output, so its key order must match what the binary writes.
std::string event_json(std::uint64_t id) {
  return fmt::format(R"({{"id":{},"title":"Title {}","from":1,"to":2,"at":{}}})", id, id, 1'700'000'000 + id);
}

TEST(NotifyProcess, InboxFileWithMoreEventsThanKeptIsCutAndRewrittenOnChange) {
  FixtureServer catalogue;
  std::string home = library_home("", catalogue.base_url());
  std::string events;
  // Seventy events are more than the inbox keeps, and the unread count of 80 written below exceeds
  // even those.
  for (std::uint64_t id = 1; id <= 70; ++id) events += (id > 1 ? "," : "") + event_json(id);
  fs::path file = fs::path(home) / "korvel" / "notifications.json";
  std::ofstream(file) << fmt::format(R"({{"events":[{}],"unread":80}})", events);
  Korvel korvel({.config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();

  std::string kept;
  // The first 50 events in file order survive, ids 1 to 50, and the unread count drops from 80 to
  // 50 so that it does not exceed what is kept.
  for (std::uint64_t id = 1; id <= 50; ++id) kept += (id > 1 ? "," : "") + event_json(id);
  EXPECT_EQ(korvel.get("/api/notifications").body, fmt::format(R"({{"events":[{}],"unread":50}})", kept));
  EXPECT_NE(korvel.out().find("notify: restored 50 events from " + file.string()), std::string::npos) << korvel.out();

  EXPECT_EQ(korvel.post_json("/api/notifications/read", "").body, R"({"ok":true})");
  // The file is read as soon as the answer arrives, so it must have been rewritten by then. It now
  // holds the cut list too, not just the new unread count.
  EXPECT_EQ(slurp(file), fmt::format(R"({{"events":[{}],"unread":0}})", kept));
  EXPECT_EQ(korvel.get("/api/notifications").body, fmt::format(R"({{"events":[{}],"unread":0}})", kept));
  EXPECT_EQ(korvel.post_json("/api/notifications/clear", "").body, R"({"ok":true})");
  EXPECT_EQ(slurp(file), R"({"events":[],"unread":0})");
  EXPECT_EQ(korvel.get("/api/notifications").body, R"({"events":[],"unread":0})");
}

TEST(NotifyProcess, DamagedInboxIsReportedAndReplacedByAnEmptyOne) {
  FixtureServer catalogue;
  std::string home = library_home("", catalogue.base_url());
  fs::path file = fs::path(home) / "korvel" / "notifications.json";
  // The only event lacks `at`. That one gap makes the whole file unreadable, so its unread count
  // of 1 is dropped as well.
  std::ofstream(file) << R"({"events":[{"id":1,"title":"t","from":1,"to":2}],"unread":1})";
  Korvel korvel({.config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();
  EXPECT_EQ(korvel.get("/api/notifications").body, R"({"events":[],"unread":0})");
  EXPECT_NE(korvel.out().find("notify: unreadable " + file.string() + ": missing field `at`"), std::string::npos)
      << korvel.out();
  // Marking an empty inbox as read still writes the file, which is how the damaged one gets
  // replaced.
  korvel.post_json("/api/notifications/read", "");
  EXPECT_EQ(slurp(file), R"({"events":[],"unread":0})");
}

// The catalogue's GraphQL answer for one title's details.
std::string details_answer(std::uint64_t id, std::uint32_t aired, std::uint32_t episodes) {
  // The id is sent as a string but the counts as numbers. The counts are passed in the opposite
  // order to the parameters: `details_answer(5, 14, 24)` gives 24 episodes, of which 14 have
  // aired.
  return fmt::format(R"({{"data":{{"animes":[{{"id":"{}","name":"Catalogue name","russian":"Имя каталога",)"
                     R"("kind":"tv","episodes":{},"episodesAired":{},"status":"ongoing"}}]}}}})",
                     id, episodes, aired);
}

TEST(NotifyProcess, StartUpSweepRecordsAGrownCount) {
  FixtureServer catalogue;
  catalogue.on("POST", "/api/graphql", [](const FixtureRequest& r) {
    // The requested title is recognised by its quoted id in the request body; any other request
    // gets the answer for title 6.
    if (r.body.find("\"id\":\"5\"") != std::string::npos) return FixtureResponse::json(details_answer(5, 14, 24));
    return FixtureResponse::json(details_answer(6, 3, 12));
  });
  std::string home = library_home("", catalogue.base_url());
  {
    // This run only fills the library. It has to end before the second one starts on the same
    // folder, as it is the second run's start-up that finds these titles.
    Korvel first({.config_home = home});
    ASSERT_TRUE(first.serving()) << first.out() << first.err();
    first.post_json("/api/library/import",
                    R"({"entries":[{"id":5,"title":"Клинок","status":"watching","episodes":12,"episodes_aired":12},)"
                    R"({"id":6,"title":"Second","status":"watching"},{"id":7,"status":"planned","episodes_aired":1}]})");
    EXPECT_EQ(first.terminate(), 0);
  }
  Korvel korvel({.config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();
  std::string inbox;
  // The sweep runs while the server is already answering, so the inbox is polled for up to 10
  // seconds (200 times 50 ms). If nothing arrives, the size check below fails and prints the last
  // answer.
  for (int i = 0; i < 200; ++i) {
    inbox = korvel.get("/api/notifications").body;
    if (inbox != R"({"events":[],"unread":0})") break;
    std::this_thread::sleep_for(50ms);
  }
  auto value = korvel_core::json::parse(inbox);
  ASSERT_TRUE(value) << inbox;
  ASSERT_EQ((*value)["events"].size(), 1u) << inbox;
  const auto& event = (*value)["events"][0];
  EXPECT_EQ(event["id"].as_u64(), 5u);
  // The title comes from the library entry, not from the catalogue's answer, which calls it "Имя
  // каталога".
  EXPECT_EQ(event["title"].as_string(), "Клинок");
  EXPECT_EQ(event["from"].as_u64(), 12u);
  EXPECT_EQ(event["to"].as_u64(), 14u);
  EXPECT_EQ((*value)["unread"].as_u64(), 1u);

  // Both watched titles were asked once, the planned one never; the counts went into the library.
  EXPECT_EQ(catalogue.requests_to("/api/graphql").size(), 2u);
  auto entries = json_of(korvel.get("/api/library"))["entries"];
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> counts;
  for (const auto& e : *entries.as_array()) counts[*e["id"].as_u64()] = {*e["episodes"].as_u64(), *e["episodes_aired"].as_u64()};
  // The event for title 5 can appear before the counts of title 6 are stored, so the library is
  // read again for up to 5 seconds until 3 aired episodes show up.
  for (int i = 0; i < 100 && counts[6].second != 3; ++i) {
    std::this_thread::sleep_for(50ms);
    entries = json_of(korvel.get("/api/library"))["entries"];
    for (const auto& e : *entries.as_array())
      counts[*e["id"].as_u64()] = {*e["episodes"].as_u64(), *e["episodes_aired"].as_u64()};
  }
  EXPECT_EQ(counts[5], std::pair(std::uint64_t{24}, std::uint64_t{14}));
  EXPECT_EQ(counts[6], std::pair(std::uint64_t{12}, std::uint64_t{3}));  // a first count, quietly
  // The planned title keeps the single aired episode it was imported with, and its missing total
  // reads as 0.
  EXPECT_EQ(counts[7], std::pair(std::uint64_t{0}, std::uint64_t{1}));
  EXPECT_NE(korvel.out().find("notify: «Клинок» episodes 12 → 14"), std::string::npos) << korvel.out();
}

}  // namespace
}  // namespace korvel_test
