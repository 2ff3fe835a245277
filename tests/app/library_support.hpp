// What the library, sync and notification process tests share: a configuration folder whose
// catalogue mirrors are fixture servers, the debug events of the running binary, and reading
// JSON answers.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "tests/app/process_support.hpp"

namespace korvel_test {

// A fresh XDG_CONFIG_HOME whose korvel/config.toml holds `config` and whose endpoints.toml sends
// all five catalogue mirrors to `catalogue`.
inline std::string library_home(std::string_view config, const std::string& catalogue) {
  std::string home = make_temp_dir("korvel-home-");
  std::filesystem::path folder = std::filesystem::path(home) / "korvel";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "config.toml") << "welcome_seen = true\n" << config;
  std::ofstream(folder / "endpoints.toml")
      << fmt::format("shikimori = [\"{0}\", \"{0}\", \"{0}\", \"{0}\", \"{0}\"]\n", catalogue);
  return home;
}

inline korvel_core::json::Value json_of(const RawResponse& r) {
  auto value = korvel_core::json::parse(r.body);
  EXPECT_TRUE(value) << r.body;
  return value ? *value : korvel_core::json::Value();
}

// The payloads of the running binary's debug events of one type, oldest first.
inline std::vector<std::string> debug_payloads(Korvel& korvel, std::string_view type) {
  std::vector<std::string> out;
  auto events = json_of(korvel.get("/api/debug/events"));
  if (const auto* list = events["events"].as_array())
    for (const auto& e : *list)
      if (e["event_type"].as_string() == type) out.emplace_back(*e["payload"].as_string());
  return out;
}

inline RawResponse put_json(Korvel& korvel, std::string_view target, std::string_view body) {
  return korvel.exchange("PUT", target, "Content-Type: application/json\r\n", body);
}

}  // namespace korvel_test
