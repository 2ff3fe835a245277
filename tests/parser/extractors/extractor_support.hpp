// Helpers for the site extractors' tests: their fixture answers on disk, a client whose retry
// waits take no time, and short forms of the records the tests expect.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "parser/debug/debug.hpp"
#include "parser/net/http_client.hpp"
#include "parser/extractors/site_records.hpp"
#include "tests/parser/net/http_fakes.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/process.hpp"

namespace korvel_test_extractors {

using korvel_parser::http_client::block_on;
using korvel_parser::http_client::HttpClient;
using korvel_parser::http_client::HttpOptions;
using korvel_test::FixtureRequest;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;
namespace json = korvel_core::json;

// tests/parser/fixtures/{site}/{file}, whole.
inline std::string fixture(std::string_view site, std::string_view file) {
  std::string path = korvel_test::source_dir() + "/tests/parser/fixtures/" + std::string(site) + "/" + std::string(file);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline FixtureResponse fixture_json(std::string_view site, std::string_view file) {
  return FixtureResponse::json(fixture(site, file));
}

// A client of the default options that records into `log` and waits no time between retries.
inline HttpClient test_client(const korvel_parser::debug::DebugLog& log = korvel_parser::debug::DebugLog()) {
  HttpOptions options = HttpOptions::defaults();
  options.debug = log;
  korvel_test_http::FakeTime time;
  time.install(options);
  auto client = HttpClient::create(options);
  EXPECT_TRUE(client) << client.error().full();
  return *client;
}

inline json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << value.error().text() << " in " << text;
  return value ? *value : json::Value();
}

// The messages of an error's chain, outermost first.
inline std::vector<std::string> chain(const korvel_core::Error& error) {
  std::vector<std::string> out;
  for (const korvel_core::Error* e = &error; e; e = e->cause()) out.push_back(e->message());
  return out;
}

inline korvel_parser::Video video(std::string url, std::uint32_t quality, korvel_parser::StreamKind type) {
  return korvel_parser::Video{.url = std::move(url), .quality = quality, .type = type, .headers = {}, .subtitles = {}};
}

}  // namespace korvel_test_extractors
