// The whole self-update of the desktop application on a copy of the program made for the test:
// a fixture update service offers a newer version (the same executable and modules with their
// version text changed, each signed with a key made now), the running program with its shell
// on a virtual display installs them over its own files and starts again as the new version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "tests/app/process_support.hpp"
#include "tests/app/program_copy.hpp"
#include "tests/server/update/update_support.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/virtual_display.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

// A fixture update service: each offered file is served at /pkg/{name}, signed with the test's
// key, and named in the manifest (the executable as the platform's file, the rest as modules).
struct UpdateService {
  FixtureServer server;
  std::string program, modules;

  // The file is written into `dir` to be signed; false when it could not be.
  bool offer(const update::KeyPair& keys, const fs::path& dir, const std::string& file, const std::string& bytes) {
    fs::create_directories(dir);
    if (update::read_file(dir / file) != bytes) update::write_file(dir / file, bytes);
    auto signature = update::sign(keys, dir / file);
    if (signature.empty()) return false;
    server.on("GET", "/pkg/" + file, [bytes](const FixtureRequest&) {
      auto r = FixtureResponse::with_status(200, bytes);
      r.piece_size = 1 << 20;
      return r;
    });
    auto entry = fmt::format(R"("url":"{}/pkg/{}","signature":{})", server.base_url(), file, json_text(signature));
    if (file == "korvel") program = entry;
    else modules += fmt::format(R"({}"{}":{{{}}})", modules.empty() ? "" : ",", file, entry);
    return true;
  }
  // `head`: the manifest's members before "platforms".
  void serve_manifest(const std::string& head) {
    server.on("GET", "/updater/latest.json",
              FixtureResponse::json(fmt::format(R"({{{},"platforms":{{"linux-x86_64":{{{},"modules":{{{}}}}}}}}})", head,
                                                program, modules)));
  }
};

// A configuration folder whose `updater` service is `base_url`, with the welcome seen.
fs::path home_for_updates(const std::string& base_url) {
  auto home = fs::path(make_temp_dir("korvel-home-"));
  fs::create_directories(home / "korvel");
  std::ofstream(home / "korvel" / "config.toml") << "welcome_seen = true\n";
  std::ofstream(home / "korvel" / "endpoints.toml") << fmt::format("updater = [\"{0}\", \"{0}\"]\n", base_url);
  return home;
}

TEST(UpdateProcess, ASignedNewerVersionReplacesTheProgramAndItsModulesAndRunsAfterTheRestart) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not available";
  auto root = fs::path(make_temp_dir("korvel-update-app-"));
  auto bin = root / "bin";
  auto keys = update::make_keys(root);
  ASSERT_TRUE(keys.error.empty()) << keys.error;

  UpdateService service;
  std::map<std::string, std::string> newer;
  for (const char* file : program_files) {
    ASSERT_FALSE(copy_program_file(file, bin).empty()) << file;
    auto bytes = copy_program_file(file, root / "new", "0.2.9");
    ASSERT_NE(bytes, update::read_file(bin / file)) << file;
    ASSERT_TRUE(service.offer(keys, root / "new", file, bytes)) << file;
    newer[file] = std::move(bytes);
  }
  service.serve_manifest(R"("version":"0.2.9","notes":"Test release","pub_date":"2026-03-01T09:05:00Z")");

  auto home = home_for_updates(service.server.base_url());
  auto env = shell_env(display);
  env["KORVEL_UPDATE_PUBKEY"] = keys.settings_form();
  Korvel korvel({.env = env, .config_home = home.string(), .program = (bin / "korvel").string()});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();
  ASSERT_TRUE(shell_started(korvel)) << korvel.out() << korvel.err();
  ASSERT_TRUE(display.wait_window("Korvel"));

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
  std::size_t size = 0;
  for (const auto& [file, bytes] : newer) {
    size += bytes.size();
    EXPECT_TRUE(update::read_file(bin / file) == bytes) << file << " on disk is the new one";
  }
  EXPECT_NE(last.find(fmt::format(R"("downloaded":{},)", size)), std::string::npos) << last;
  struct stat st {};
  ASSERT_EQ(::stat((bin / "korvel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The restart never answers: the process becomes the new program, under the same id, and
  // listens again although the shell's web processes were running.
  try {
    (void)korvel.exchange("POST", "/api/update/restart");
  } catch (const std::exception&) {
  }
  // Its shell, from the new module, runs again.
  ASSERT_TRUE(shell_started(korvel, 2)) << "exited: " << korvel.wait(0ms).value_or(-1) << "\n"
                                        << korvel.out() << korvel.err();
  EXPECT_EQ(korvel.out().find("cannot load module"), std::string::npos) << korvel.out();
  // A new process: nothing checked yet, and the running version is the installed one.
  EXPECT_EQ(korvel.get("/api/update").body, R"({"available":false,"currentVersion":"0.2.9","info":null,)"
                                            R"("status":{"downloaded":0,"error":null,"stage":"","total":null},"supported":true})");
  EXPECT_EQ(korvel.terminate(), 0) << korvel.err();
  fs::remove_all(root);
  fs::remove_all(home);
}

// Under a file-size limit smaller than the package, the download fails as an error of the update
// and the program goes on; what an earlier, killed install left beside the program is gone at
// start, and nothing else there.
TEST(UpdateProcess, APackageOverTheFileSizeLimitFailsTheUpdateAndTheProgramGoesOn) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not available";
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not available";
  auto root = fs::path(make_temp_dir("korvel-update-limit-"));
  auto bin = root / "bin";
  auto keys = update::make_keys(root);
  ASSERT_TRUE(keys.error.empty()) << keys.error;
  std::map<std::string, std::string> installed;
  for (const char* file : program_files) {
    installed[file] = copy_program_file(file, bin);
    ASSERT_FALSE(installed[file].empty()) << file;
  }
  const std::size_t limit = 4 << 20;

  const pid_t dead = ended_pid();
  const std::vector<std::string> stale = {fmt::format("korvel.tmp-{}-0", dead),
                                          fmt::format("libkorvel-shell.so.tmp-{}-2", dead)};
  const std::vector<std::string> others = {fmt::format("notes.txt.tmp-{}-0", dead), "korvel.tmp-old"};
  for (const auto& name : stale) update::write_file(bin / name, std::string(1 << 20, 'k'));
  for (const auto& name : others) update::write_file(bin / name, "x");

  UpdateService service;
  for (const char* file : program_files) {
    // The executable is larger than the limit; the modules are small.
    std::string bytes = std::string_view(file) == "korvel" ? std::string(limit + (2 << 20), 'u') : std::string(file);
    ASSERT_TRUE(service.offer(keys, root / "new", file, bytes)) << file;
  }
  service.serve_manifest(R"("version":"0.2.9")");

  auto home = home_for_updates(service.server.base_url());
  auto env = shell_env(display);
  env["KORVEL_UPDATE_PUBKEY"] = keys.settings_form();
  Korvel korvel({.args = {fmt::format("--fsize={}", limit), (bin / "korvel").string()},
                 .env = env,
                 .config_home = home.string(),
                 .program = "/usr/bin/prlimit"});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();
  ASSERT_TRUE(shell_started(korvel)) << korvel.out() << korvel.err();
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(bin / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(bin / name)) << name;

  ASSERT_EQ(korvel.exchange("POST", "/api/update/check").status, 200);
  ASSERT_EQ(korvel.exchange("POST", "/api/update/install").status, 200);
  std::string last;
  for (int i = 0; i < 600; ++i) {
    if (korvel.wait(0ms)) break;
    last = korvel.get("/api/update").body;
    if (last.find(R"("stage":"ready")") != std::string::npos || last.find(R"("stage":"error")") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(korvel.wait(0ms).has_value()) << "the program ended: " << korvel.out() << korvel.err();
  EXPECT_NE(last.find(R"("stage":"error")"), std::string::npos) << last;
  EXPECT_NE(last.find("update download: cannot write "), std::string::npos) << last;
  EXPECT_NE(last.find("File too large"), std::string::npos) << last;
  // The program and its modules are as they were, and the download is gone.
  for (const auto& [file, bytes] : installed) EXPECT_TRUE(update::read_file(bin / file) == bytes) << file;
  for (const auto& e : fs::directory_iterator(bin)) {
    auto name = e.path().filename().string();
    if (std::find(others.begin(), others.end(), name) != others.end()) continue;
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
  EXPECT_EQ(korvel.get("/api/health").status, 200);
  EXPECT_EQ(korvel.terminate(), 0) << korvel.err();
  fs::remove_all(root);
  fs::remove_all(home);
}

}  // namespace
}  // namespace korvel_test
