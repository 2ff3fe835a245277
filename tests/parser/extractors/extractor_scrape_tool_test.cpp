// The korvel-scrape tool run as a person runs it: against fixture sites, with the addresses
// from endpoints.toml or from the command line.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/parser/extractors/extractor_support.hpp"

namespace {

using namespace korvel_test_extractors;
using namespace korvel_parser;
using testing::HasSubstr;

// What one finished run leaves behind. The status is -1 when the process did not end in time.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the built binary as a child process. GoogleTest makes a new fixture object for each test,
// so every test gets its own configuration directory, and an endpoints.toml written by one is not
// seen by another.
struct ScrapeTool : testing::Test {
  std::string tool = korvel_test::build_dir() + "/korvel-scrape";
  std::string config_home = korvel_test::make_temp_dir("korvel-scrape-");

  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a build without the tool reports
    // skipped tests, not failures.
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not built";
  }
  void TearDown() override { std::filesystem::remove_all(config_home); }

  ToolRun run(std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    // The private XDG_CONFIG_HOME keeps the user's own endpoints.toml from changing the addresses,
    // and NO_PROXY keeps a proxy from taking the requests meant for the local fixture servers.
    korvel_test::ChildProcess child({.args = args,
                                     .env = {{"XDG_CONFIG_HOME", config_home}, {"NO_PROXY", "*"}, {"SPDLOG_LEVEL", "off"}},
                                     .working_dir = {}});
    auto status = child.wait(std::chrono::seconds(30));
    // This check does not stop the test, so the output gathered so far is still returned and can
    // be shown by the caller.
    EXPECT_TRUE(status) << "korvel-scrape did not finish";
    return {status.value_or(-1), child.out(), child.err()};
  }
};

TEST_F(ScrapeTool, PrintsTheAnswerOfTheSitePointedAt) {
  FixtureServer server;
  server.on("GET", "/api/v1/anime/releases/9000", fixture_json("anilibria", "release.json"));
  // An address without a service name applies to the extractor being run. Of `9000:2`, the part
  // before the colon goes into the request path and the 2 selects the episode within the answer.
  auto result = run({"--endpoint", server.base_url(), "anilibria", "sources", "9000:2"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<Source> expected = {Source{.id = "9000:2:0",
                                         .title = "Aniliberty",
                                         .url = server.base_url() + "/api/v1",
                                         .type = SourceKind::Api,
                                         .videos = {video("/videos/9000/2/720/index.m3u8", 720, StreamKind::Hls),
                                                    video("/videos/9000/2/1080/index.m3u8", 1080, StreamKind::Hls)}}};
  // Comparing the whole of stdout shows that it holds the JSON and one newline and nothing else,
  // while the request trace goes to stderr.
  EXPECT_EQ(result.out, json::to_json(expected) + "\n");
  EXPECT_THAT(result.err, HasSubstr("http.request GET " + server.base_url() + "/api/v1/anime/releases/9000"));
}

TEST_F(ScrapeTool, TakesAddressesFromEndpointsTomlAndFromServiceOverrides) {
  FixtureServer api;
  api.on("GET", "/anime/schedule", fixture_json("yummy_anime", "schedule.json"));
  // The directory has to exist first, since ofstream does not create it. The temporary stream
  // closes at the end of its statement, so the file is complete before the tool starts.
  std::filesystem::create_directories(config_home + "/korvel");
  std::ofstream(config_home + "/korvel/endpoints.toml") << "yummy_anime_api = \"" << api.base_url() << "\"\n";
  auto from_file = run({"yummy_anime", "ongoing"});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  auto titles = json::from_json<std::vector<Ongoing>>(from_file.out);
  ASSERT_TRUE(titles) << titles.error().text() << " in " << from_file.out;
  ASSERT_EQ(titles->size(), 2u);
  EXPECT_EQ((*titles)[0].id, "1");

  FixtureServer other;
  other.on("GET", "/anime", fixture_json("yummy_anime", "search.json"));
  // The endpoints.toml written above still names the first server, so this also shows that the
  // command line wins over the file. The option is accepted after the operation's argument too.
  auto overridden = run({"yummy_anime", "search", "Магия", "--endpoint", "yummy_anime_api=" + other.base_url()});
  EXPECT_EQ(overridden.status, 0) << overridden.err;
  auto hits = json::from_json<std::vector<Search>>(overridden.out);
  ASSERT_TRUE(hits) << hits.error().text();
  EXPECT_EQ(hits->size(), 4u);
  EXPECT_EQ(other.requests().at(0).target, "/anime?q=%D0%9C%D0%B0%D0%B3%D0%B8%D1%8F&offset=0&limit=20");
}

TEST_F(ScrapeTool, FailuresAndWrongCommandLines) {
  FixtureServer server;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 2 marks a command line that cannot be understood. Status 1 marks a well-formed one that
  // fails later, on an unknown extractor or an id it cannot read.
  const Case cases[] = {
      {{"--endpoint", server.base_url(), "animevost", "sources", "3090"}, 1, "korvel-scrape: animevost: bad episode id `3090`\n"},
      {{"animego", "anime", "van-pis"}, 1, "korvel-scrape: animego: bad anime id `van-pis`\n"},
      {{"rezka", "ongoing"}, 1, "korvel-scrape: unknown extractor `rezka`"},
      {{"anilibria", "episodes", "1"}, 2, "korvel-scrape: unknown operation `episodes`\n"},
      {{"anilibria", "search"}, 2, "korvel-scrape: search needs one argument\n"},
      {{"anilibria", "ongoing", "x"}, 2, "korvel-scrape: ongoing takes no argument\n"},
      {{"--endpoint", "nope=http://x", "anilibria", "ongoing"}, 2, "korvel-scrape: unknown service `nope`\n"},
      {{"anilibria"}, 2, "usage: korvel-scrape"},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args) << result.err;
    EXPECT_THAT(result.err, testing::StartsWith(c.err)) << testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "");
  }
  // Only the first case points at this server, and its id is refused before any request is sent.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
