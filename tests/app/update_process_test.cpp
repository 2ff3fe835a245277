// The whole self-update on a copy of the binary made for the test: a fixture update service
// offers a newer version (the same program with its version text changed, signed with a key made
// now), the running program installs it over its own file and starts again as the new version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "tests/app/process_support.hpp"
#include "tests/server/update/update_support.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string with_version(std::string bytes, std::string_view from, std::string_view to) {
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
    bytes.replace(at, from.size(), to);
  return bytes;
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

TEST(UpdateProcess, ASignedNewerVersionReplacesTheProgramAndRunsAfterTheRestart) {
  auto root = fs::path(make_temp_dir("korvel-update-app-"));
  auto program = root / "bin" / "korvel";
  fs::create_directories(program.parent_path());
  auto stripped = run_command({"objcopy", "--strip-debug", build_dir() + "/korvel", program.string()}, 120s);
  ASSERT_EQ(stripped.status, 0) << stripped.err;
  ::chmod(program.c_str(), 0755);
  const std::string installed = update::read_file(program);
  const std::string newer = with_version(installed, "0.2.7", "0.2.9");
  ASSERT_NE(newer, installed);
  update::write_file(root / "korvel-0.2.9", newer);
  auto keys = update::make_keys(root);
  ASSERT_TRUE(keys.error.empty()) << keys.error;
  auto signature = update::sign(keys, root / "korvel-0.2.9");
  ASSERT_FALSE(signature.empty());

  FixtureServer service;
  service.on("GET", "/updater/latest.json",
             FixtureResponse::json(fmt::format(
                 R"({{"version":"0.2.9","notes":"Test release","pub_date":"2026-03-01T09:05:00Z",)"
                 R"("platforms":{{"linux-x86_64":{{"url":"{}/pkg/korvel","signature":{}}}}}}})",
                 service.base_url(), json_text(signature))));
  service.on("GET", "/pkg/korvel", [&newer](const FixtureRequest&) {
    auto r = FixtureResponse::with_status(200, newer);
    r.piece_size = 1 << 20;
    return r;
  });

  auto home = fs::path(make_temp_dir("korvel-home-"));
  fs::create_directories(home / "korvel");
  std::ofstream(home / "korvel" / "endpoints.toml")
      << fmt::format("updater = [\"{0}\", \"{0}\"]\n", service.base_url());
  Korvel korvel({.env = {{"KORVEL_UPDATE_PUBKEY", keys.settings_form()}},
                 .config_home = home.string(),
                 .program = program.string()});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();

  auto check = korvel.exchange("POST", "/api/update/check");
  ASSERT_EQ(check.status, 200) << check.body;
  EXPECT_EQ(check.body, R"({"available":true,"currentVersion":"0.2.7",)"
                        R"("info":{"date":"2026-03-01 9:05:00.0 +00:00:00","notes":"Test release","version":"0.2.9"},)"
                        R"("status":{"downloaded":0,"error":null,"stage":"idle","total":null},"supported":true})");

  auto install = korvel.exchange("POST", "/api/update/install");
  ASSERT_EQ(install.status, 200) << install.body;
  std::string last;
  for (int i = 0; i < 600; ++i) {
    last = korvel.get("/api/update").body;
    if (last.find(R"("stage":"ready")") != std::string::npos || last.find(R"("stage":"error")") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(last.find(R"("stage":"ready")"), std::string::npos) << last << korvel.out();
  EXPECT_NE(last.find(fmt::format(R"("downloaded":{},)", newer.size())), std::string::npos) << last;
  EXPECT_TRUE(update::read_file(program) == newer) << "the program on disk is the new one";
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The restart never answers: the process becomes the new program, under the same id.
  try {
    (void)korvel.exchange("POST", "/api/update/restart");
  } catch (const std::exception&) {
  }
  std::string after;
  for (int i = 0; i < 300; ++i) {
    try {
      auto answer = korvel.get("/api/update");
      if (answer.status == 200) {
        after = answer.body;
        break;
      }
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(after.empty()) << "exited: " << korvel.wait(0ms).value_or(-1) << "\n" << korvel.out() << korvel.err();
  // A new process: nothing checked yet, and the running version is the installed one.
  EXPECT_EQ(after, R"({"available":false,"currentVersion":"0.2.9","info":null,)"
                   R"("status":{"downloaded":0,"error":null,"stage":"","total":null},"supported":true})");
  EXPECT_EQ(korvel.terminate(), 0) << korvel.err();
  fs::remove_all(root);
  fs::remove_all(home);
}

}  // namespace
}  // namespace korvel_test
