// The Linux updater against a fixture update service: manifests, the signed package, and every
// way an install can fail leaving the installed program byte for byte as it was.
#include "server/update/updater.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <mutex>

#include <fmt/format.h>

#include "parser/net/http_client.hpp"
#include "server/update/manifest.hpp"
#include "tests/server/update/update_support.hpp"
#include "tests/server/media/stream_netns.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_server::update {
namespace {

namespace fs = std::filesystem;
using korvel_parser::http_client::block_on;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;
using korvel_test::update::read_file;
using korvel_test::update::write_file;

// What counts as installed before an update; expect_untouched compares the files with these texts
// byte for byte.
const std::string old_program = "#!/bin/sh\necho old program\n";
const std::string old_module = "old module korvel-version:0.2.7";

// A file of the given version, as a build writes its version marker.
std::string build_of(const std::string& version, const std::string& what) {
  // The NUL ends the version inside the file. It is added as a char because a "\0" literal would
  // append nothing. The 5,000 filler bytes put the marker well past the start and make the file
  // larger than the 2,000-byte cuts used below: build_of("0.3.0", "new program") is 5000 + 15 + 5
  // + 1 + 11 = 5,032 bytes.
  return std::string(5000, 'n') + "korvel-version:" + version + '\0' + what;
}

// Gives each test a folder with an installed program and module, a fresh key pair, and a fixture
// service that offers signed 0.3.0 builds of both. A test first changes what is served, then makes
// an updater with bridge(), which runs as 0.2.7, and calls check or install on it.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keys come first, since signed_copy needs them for the packages below.
    keys = korvel_test::update::make_keys(dir);
    ASSERT_TRUE(keys.error.empty()) << keys.error;
    write_file(executable, old_program);
    ::chmod(executable.c_str(), 0755);
    write_file(module, old_module);
    ::chmod(module.c_str(), 0644);
    package = build_of("0.3.0", "new program");
    module_package = build_of("0.3.0", "new module");
    signature = signed_copy(package, "package");
    module_signature = signed_copy(module_package, "module-package");
    // sign() returns an empty text when the tool fails. A fatal failure in SetUp keeps the test
    // body from running, so a broken tool is not mistaken for an updater error.
    ASSERT_FALSE(signature.empty());
    ASSERT_FALSE(module_signature.empty());
    serve_file("/pkg/korvel", package);
    serve_file("/pkg/libkorvel-player.so", module_package);
    serve_manifest("0.3.0", signature);
  }

  // The tool signs files, not memory, so the bytes go through a file in the folder. Both that file
  // and its .minisig are removed again, because the last test compares the folder's listing
  // exactly.
  std::string signed_copy(const std::string& bytes, const std::string& name) {
    write_file(dir / name, bytes);
    auto text = korvel_test::update::sign(keys, dir / name);
    fs::remove(dir / name);
    fs::remove(dir / (name + ".minisig"));
    return text;
  }
  void serve_file(const std::string& path, std::string bytes) {
    service.on("GET", path, [bytes = std::move(bytes)](const korvel_test::FixtureRequest&) {
      auto r = FixtureResponse::with_status(200, bytes);
      // Sent in pieces of 1,000 bytes, so a 5,032-byte package takes six and progress is reported
      // more than once.
      r.piece_size = 1000;
      return r;
    });
  }
  void TearDown() override { fs::remove_all(dir); }

  // The manifest offers the executable and the module; `with_module` false leaves the module out.
  // The executable's address is program_url, the update service's own unless a test moves it.
  void serve_manifest(const std::string& version, const std::string& sig, bool with_module = true,
                      std::optional<std::string> module_sig = std::nullopt) {
    // Starts with its own comma, so it can follow the signature member directly; left empty, the
    // manifest is still valid JSON without a modules member.
    std::string modules;
    if (with_module)
      modules = fmt::format(R"(,"modules":{{"libkorvel-player.so":{{"url":"{}/pkg/libkorvel-player.so","signature":{}}}}})",
                            service.base_url(), korvel_core_quote(module_sig.value_or(module_signature)));
    auto body = fmt::format(
        R"({{"version":"{}","notes":"Faster start","pub_date":"2026-03-01T09:05:00Z","platforms":{{"{}":{{"url":"{}","signature":{}{}}}}}}})",
        version, platform_key(), program_url.empty() ? service.base_url() + "/pkg/korvel" : program_url,
        korvel_core_quote(sig), modules);
    // Tests call this again to put another manifest at the same address.
    service.on("GET", "/updater/latest.json", FixtureResponse::json(body));
  }
  // A minisign signature spans several lines, and JSON does not allow a raw newline in a string,
  // so each one becomes a backslash and an n. Quotes and backslashes are escaped too; other
  // control characters pass unchanged.
  static std::string korvel_core_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '\n') out += "\\n";
      else if (c == '"' || c == '\\') out += std::string("\\") + c;
      else out += c;
    }
    return out + "\"";
  }

  // Making the bridge has an effect of its own: it clears leftovers of earlier downloads beside
  // the program, which the last test relies on.
  std::shared_ptr<UpdateBridge> bridge(std::vector<std::string> endpoints = {},
                                       std::chrono::milliseconds manifest_timeout = std::chrono::seconds(30),
                                       std::chrono::seconds stall_time = UpdaterOptions().stall_time) {
    UpdaterOptions options;
    if (endpoints.empty()) endpoints = {service.base_url() + std::string(manifest_path)};
    options.settings = UpdaterSettings{endpoints, keys.settings_form(), "quiet"};
    // Below the 0.3.0 that SetUp offers and equal to the 0.2.7 that tests use for "nothing newer".
    options.running_version = "0.2.7";
    options.executable = executable;
    options.modules = {module};
    // Does nothing, so after a successful install the test process goes on and can look at the
    // files.
    options.restart = [] {};
    options.stall_time = stall_time;
    auto http = [](std::chrono::milliseconds timeout) {
      auto options = korvel_parser::http_client::HttpOptions::defaults();
      options.direct = true;
      options.timeout = timeout;
      return options;
    };
    // The manifest and the downloads get separate HTTP options. A test can shorten the manifest's
    // timeout, while downloads are given zero and the trickle test relies on stall_time to end
    // them.
    auto made = make_update_bridge(options, http(manifest_timeout), http(std::chrono::milliseconds(0)));
    // An ASSERT cannot stand in a function that returns a value, so a failure is recorded here and
    // a null pointer returned.
    EXPECT_TRUE(made) << made.error().full();
    return made ? *made : nullptr;
  }

  // The progress calls made during one install, as pairs of bytes so far and the total if known.
  // The mutex allows for calls from a thread other than the test's.
  struct Reports {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  };
  InstallProgressFn recorder(std::shared_ptr<Reports> reports) {
    return std::make_shared<const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>>(
        [reports](std::uint64_t d, std::optional<std::uint64_t> t) {
          std::lock_guard lock(reports->mutex);
          reports->calls.emplace_back(d, t);
        });
  }

  // The installed program and its module are as they were, and no download is left beside them.
  void expect_untouched() {
    EXPECT_EQ(read_file(executable), old_program);
    EXPECT_EQ(read_file(module), old_module);
    // The names are collected first and then searched for ".tmp-", the mark of a download in
    // progress.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    for (const auto& n : names) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
  }

  // Declared before the two paths below because their initializers are built from it.
  fs::path dir = korvel_test::make_temp_dir("korvel-updater-");
  fs::path executable = dir / "korvel";
  fs::path module = dir / "libkorvel-player.so";
  korvel_test::update::KeyPair keys;
  std::string package, module_package;
  std::string signature, module_signature;
  // Empty means the package comes from the update service itself; the test of public addresses is
  // the one that sets it.
  std::string program_url;
  FixtureServer service;
};

TEST_F(Updater, ChecksFindANewerVersionOrNone) {
  // The result has two layers: the outer one says whether the check worked, the inner optional
  // whether it found an update. "Nothing newer" is therefore a success without a value, not an
  // error.
  auto found = block_on(bridge()->check());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.3.0");
  EXPECT_EQ((*found)->notes, "Faster start");
  EXPECT_EQ((*found)->date, "2026-03-01 9:05:00.0 +00:00:00");

  // The same version as the running one, offered with a valid signature, is still no update.
  serve_manifest("0.2.7", signature);
  auto same = block_on(bridge()->check());
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(same->has_value());

  // A 204 answer is the service's way to say there is no update without sending a manifest.
  service.on("GET", "/updater/latest.json", FixtureResponse::with_status(204));
  auto none = block_on(bridge()->check());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  // An endpoint that fails hands over to the next one; when all fail, the last failure is told.
  FixtureServer down;
  down.on("GET", "/updater/latest.json", FixtureResponse::with_status(503));
  serve_manifest("0.3.0", signature);
  // The first endpoint answers 503, so a found update proves that the second one was asked.
  auto second = block_on(bridge({down.base_url() + "/updater/latest.json", service.base_url() + "/updater/latest.json"})->check());
  ASSERT_TRUE(second && second->has_value());
  auto failed = block_on(bridge({down.base_url() + "/updater/latest.json"})->check());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), fmt::format("update check: {}/updater/latest.json answered HTTP 503", down.base_url()));
}

TEST_F(Updater, ASignedPackageReplacesTheExecutableAndItsModules) {
  ::chmod(executable.c_str(), 0750);
  // The mode was set to 0750 just above, unlike SetUp's 0755, so the check below can tell a mode
  // taken over from the old file from one that happens to be the usual.
  auto reports = std::make_shared<Reports>();
  auto installed = block_on(bridge()->install(recorder(reports)));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(executable), package);
  EXPECT_EQ(read_file(module), module_package);
  struct stat st {};
  ASSERT_EQ(::stat(executable.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions with setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "the installed file keeps the executable's mode";
  ASSERT_EQ(::stat(module.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
  // Progress rose with every piece, towards the length of the whole update.
  ASSERT_FALSE(reports->calls.empty());
  std::uint64_t last = 0;
  for (const auto& [downloaded, total] : reports->calls) {
    // Strictly rising across both files, so the count must go on into the module and not start
    // again at zero.
    EXPECT_GT(downloaded, last);
    // Already the sum of both files in the first report: 5,032 + 5,031 = 10,063 bytes. An absent
    // total would not compare equal, so this also demands that one is given.
    EXPECT_EQ(total, package.size() + module_package.size());
    last = downloaded;
  }
  EXPECT_EQ(last, package.size() + module_package.size());
}

TEST_F(Updater, TheManifestIsSmallAndComesInTime) {
  // One byte over the limit. The body is only spaces, so a parser would refuse it too; the exact
  // message shows that the size check came first.
  service.on("GET", "/updater/latest.json", FixtureResponse::json(std::string(max_manifest_bytes + 1, ' ')));
  auto big = block_on(bridge()->check());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), fmt::format("update check: {}/updater/latest.json: update manifest larger than 1 MiB",
                                     service.base_url()));
  // Just under the limit is read (and then found not to be a manifest).
  service.on("GET", "/updater/latest.json", FixtureResponse::json(std::string(max_manifest_bytes, ' ')));
  // Exactly max_manifest_bytes long, so the limit itself is still allowed, and the refusal now
  // comes from the parser.
  auto under = block_on(bridge()->check());
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error(), "update manifest: not JSON");

  auto stalled = FixtureResponse::json("{}");
  stalled.delay = std::chrono::seconds(20);
  service.on("GET", "/updater/latest.json", stalled);
  // The answer is held back for 20 seconds, so the 300 ms manifest timeout has to end the check.
  auto late = block_on(bridge({}, std::chrono::milliseconds(300))->check());
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().starts_with("update check: ")) << late.error();
}

TEST_F(Updater, EveryRefusalLeavesTheInstalledProgramAsItWas) {
  auto other = korvel_test::update::make_keys(dir, "other");
  ASSERT_TRUE(other.error.empty());
  write_file(dir / "tampered", package + "!");
  // Made with the right key but over one byte more than the package served, so the key id fits and
  // only the signature check can refuse it.
  const std::string tampered_signature = korvel_test::update::sign(keys, dir / "tampered");
  write_file(dir / "package", package);
  // The opposite case: the right bytes, signed by a key the updater is not set up with.
  const std::string foreign_signature = korvel_test::update::sign(other, dir / "package");
  fs::remove(dir / "tampered");
  fs::remove(dir / "package");
  fs::remove(dir / "package.minisig");
  fs::remove(dir / "tampered.minisig");
  // Signed builds of other versions than the manifest offers.
  const std::string older = build_of("0.2.5", "older program");
  // These signatures are valid for their bytes, so checking signatures alone would let an old
  // build through. The version marker inside the file has to be compared with the manifest's
  // version.
  const std::string older_signature = signed_copy(older, "older");
  const std::string mislabelled_module = build_of("0.2.9", "module");
  const std::string mislabelled_signature = signed_copy(mislabelled_module, "mislabelled");

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error_start;
  };
  // The cases share one service, so their order matters: what one case serves stays until another
  // replaces it. The module cases, for example, rely on the good package being put back after the
  // 404 and the older build.
  const Case cases[] = {
      {"a signature of other bytes", [&] { serve_manifest("0.3.0", tampered_signature); },
       "minisign: the signature does not match the file"},
      {"a signature by another key", [&] { serve_manifest("0.3.0", foreign_signature); }, "minisign: signed with key "},
      {"no signature", [&] { serve_manifest("0.3.0", ""); }, "update manifest: the package for "},
      {"not a newer version", [&] { serve_manifest("0.2.7", signature); }, "no update available"},
      {"a truncated download",
       [&] {
         serve_manifest("0.3.0", signature);
         FixtureResponse cut;
         // The length announces all 5,032 bytes, but 2,000 are sent before the connection closes,
         // so the download must notice that it came up short.
         cut.raw = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", package.size(), package.substr(0, 2000));
         cut.close = true;
         service.on("GET", "/pkg/korvel", cut);
       },
       "update download: "},
      {"a package that is not there",
       [&] {
         serve_manifest("0.3.0", signature);
         service.on("GET", "/pkg/korvel", FixtureResponse::with_status(404));
       },
       "update download: "},
      {"a signed older build under a newer manifest",
       [&] {
         serve_file("/pkg/korvel", older);
         serve_manifest("0.3.0", older_signature);
       },
       fmt::format("update install: {}/pkg/korvel is version 0.2.5, not the 0.3.0 the manifest offers", service.base_url())},
      {"a module of another version",
       [&] {
         // The executable is good again here, so the refusal is due to the module alone.
         serve_file("/pkg/korvel", package);
         serve_file("/pkg/libkorvel-player.so", mislabelled_module);
         serve_manifest("0.3.0", signature, true, mislabelled_signature);
       },
       fmt::format("update install: {}/pkg/libkorvel-player.so is version 0.2.9, not the 0.3.0", service.base_url())},
      {"a module whose signature does not match",
       [&] {
         serve_file("/pkg/libkorvel-player.so", module_package);
         // The executable's signature stands in for the module's: the right key, but over other
         // bytes.
         serve_manifest("0.3.0", signature, true, signature);
       },
       "minisign: the signature does not match the file"},
      {"a module the manifest does not offer", [&] { serve_manifest("0.3.0", signature, false); },
       "update manifest: no module libkorvel-player.so for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto reports = std::make_shared<Reports>();
    auto result = block_on(bridge()->install(recorder(reports)));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    // In the module cases the executable has nothing wrong with it, so this also proves that it is
    // not swapped in before the modules have passed.
    expect_untouched();
  }
}

TEST_F(Updater, AFullDiskLeavesTheInstalledProgramAsItWas) {
  // Writes past 2,000 bytes fail as on a full disk (EFBIG instead of ENOSPC).
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // By default SIGXFSZ ends the process when a file grows past its limit. With the signal ignored,
  // the write fails and the updater gets to handle the error.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  small.rlim_cur = 2000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The executable is 5,032 bytes, so its download already runs into the limit.
  auto result = block_on(bridge()->install(recorder(std::make_shared<Reports>())));
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The limit and the handler are put back before the first ASSERT after the install, since a
  // failed one leaves the test at once and later tests in this process would keep the small limit.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("update download: cannot write ")) << result.error();
  expect_untouched();
}

TEST_F(Updater, AFileSignedByAnotherKeyIsRefusedBeforeAnythingIsFetched) {
  auto other = korvel_test::update::make_keys(dir, "other");
  ASSERT_TRUE(other.error.empty());
  // Signs the bytes with the other key through a passing file, as signed_copy does with the
  // fixture's own key.
  auto foreign = [&](const std::string& bytes, bool legacy) {
    write_file(dir / "foreign", bytes);
    auto text = korvel_test::update::sign(other, dir / "foreign", legacy);
    fs::remove(dir / "foreign");
    fs::remove(dir / "foreign.minisig");
    return text;
  };
  struct Case {
    const char* name;
    std::string program_signature;
    std::string module_sig;
  };
  // A minisign signature carries the id of its key, so a wrong key can be seen before any file is
  // there. In the last case the executable's signature is good, and yet the executable must not be
  // fetched either: the signatures of all files are looked at before the first download.
  const Case cases[] = {
      {"the executable, legacy form", foreign(package, true), module_signature},
      {"the executable, prehashed form", foreign(package, false), module_signature},
      {"a module, legacy form", signature, foreign(module_package, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.program_signature.empty());
    ASSERT_FALSE(c.module_sig.empty());
    serve_manifest("0.3.0", c.program_signature, true, c.module_sig);
    // Clears the requests of earlier cases, so the counts below belong to this install alone.
    service.clear_requests();
    auto result = block_on(bridge()->install(recorder(std::make_shared<Reports>())));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("minisign: signed with key ")) << result.error();
    EXPECT_EQ(service.count("/pkg/korvel"), 0u);
    EXPECT_EQ(service.count("/pkg/libkorvel-player.so"), 0u);
    expect_untouched();
  }
}

TEST_F(Updater, ADownloadThatTricklesIsGivenUp) {
  FixtureResponse trickle = FixtureResponse::with_status(200, package);
  // At this pace the 5,032 bytes would take about 50 seconds. Data still arrives each second, so a
  // timer that only watches for silence would not go off within the 2-second stall time; the rate
  // has to be measured.
  trickle.piece_size = 100;  // 100 bytes a second, far below the floor
  trickle.piece_delay = std::chrono::seconds(1);
  // Long enough that the body could be read past the HTTP library, which keeps the limit.
  FixtureResponse long_trickle = FixtureResponse::with_status(200, std::string(9 << 20, 'x'));
  long_trickle.piece_size = 100;
  long_trickle.piece_delay = std::chrono::seconds(1);
  // 4,000 bytes in 40 pieces take about 40 seconds, so the stall rule must act on the manifest as
  // well.
  auto slow_manifest = FixtureResponse::json(std::string(4000, ' '));
  slow_manifest.piece_size = 100;
  slow_manifest.piece_delay = std::chrono::seconds(1);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error_start;
  };
  // The first three cases use the manifest from SetUp, so the one that replaces it comes last. The
  // module case puts the good executable back in order to get as far as the module.
  const Case cases[] = {
      {"the executable", [&] { service.on("GET", "/pkg/korvel", trickle); }, "update download: "},
      {"a long executable", [&] { service.on("GET", "/pkg/korvel", long_trickle); }, "update download: "},
      {"a module",
       [&] {
         serve_file("/pkg/korvel", package);
         service.on("GET", "/pkg/libkorvel-player.so", trickle);
       },
       "update download: "},
      {"the manifest", [&] { service.on("GET", "/updater/latest.json", slow_manifest); },
       fmt::format("update check: {}/updater/latest.json: ", service.base_url())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The manifest timeout stays at 30 seconds here, so a refusal has to come from the 2-second
    // stall time.
    auto result = block_on(bridge({}, std::chrono::seconds(30), std::chrono::seconds(2))->install(
        recorder(std::make_shared<Reports>())));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    // The words tell the stall rule's refusal from an ordinary timeout or a broken connection.
    EXPECT_NE(result.error().find("too slow"), std::string::npos) << result.error();
    expect_untouched();
  }
}

TEST_F(Updater, FilesOutsideTheUpdateHostsComeOnlyFromPublicAddresses) {
  // The addresses added below exist only in the test's own network namespace and do not touch the
  // machine's network.
  KORVEL_IN_NETWORK_NAMESPACE();
  // Inside the namespace, these private addresses are this machine's own too, each with a server
  // that would hand out the signed package.
  for (const char* address : {"10.0.0.1", "169.254.169.254"})
    ASSERT_EQ(korvel_test::run_command({"ip", "addr", "add", std::string(address) + "/32", "dev", "lo"}).status, 0);
  // These servers listen on the addresses just added, so they can start only after the commands
  // above.
  FixtureServer loopback, private_net("10.0.0.1"), link_local("169.254.169.254");
  FixtureServer public_host(korvel_test::stream::upstream_a);
  for (FixtureServer* server : {&loopback, &private_net, &link_local, &public_host})
    server->on("GET", "/pkg/korvel", [this](const korvel_test::FixtureRequest&) {
      // The same package that the manifest's signature covers, so the signature cannot be the
      // reason for a refusal; only the address can.
      return FixtureResponse::with_status(200, package);
    });
  // The first host is allowed, so this shows whether the address is checked again after a
  // redirect.
  public_host.on("GET", "/moved/korvel", FixtureResponse::redirect(302, loopback.base_url() + "/pkg/korvel"));

  struct Case {
    const char* name;
    std::string url;
    // The server that must see no request for the package. For the redirect this is the target,
    // not the host that was asked first.
    FixtureServer* reached_not;
  };
  const Case cases[] = {
      {"loopback", loopback.base_url() + "/pkg/korvel", &loopback},
      {"a private network", private_net.base_url() + "/pkg/korvel", &private_net},
      {"the link-local metadata address", link_local.base_url() + "/pkg/korvel", &link_local},
      {"a redirect from a public host to loopback", public_host.base_url() + "/moved/korvel", &loopback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    program_url = c.url;
    serve_manifest("0.3.0", signature);
    auto result = block_on(bridge()->install(recorder(std::make_shared<Reports>())));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("update download: ")) << result.error();
    EXPECT_NE(result.error().find("not a public address"), std::string::npos) << result.error();
    // No request may arrive at all: refusing after the answer would already have contacted the
    // private address.
    EXPECT_EQ(c.reached_not->count("/pkg/korvel"), 0u);
    expect_untouched();
  }

  // A public host is fetched from; the update host's own files (the module) come as before.
  program_url = public_host.base_url() + "/pkg/korvel";
  // The counterpart to the refusals: the same package and signature install once the address is
  // public, so the cases above did not fail for another reason.
  serve_manifest("0.3.0", signature);
  auto installed = block_on(bridge()->install(recorder(std::make_shared<Reports>())));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(executable), package);
  EXPECT_EQ(read_file(module), module_package);
}

TEST_F(Updater, StartingRemovesWhatEarlierDownloadsLeftBesideTheProgram) {
  // The id of a process that has ended, so a download file bearing it has no owner left that could
  // still be writing.
  const pid_t dead = korvel_test::ended_pid();
  // Leftovers are named after an installed file, then ".tmp-", a process id and a number. This
  // process's own id counts as stale as well, since a new bridge has no download running yet.
  const std::vector<std::string> stale = {
      fmt::format("korvel.tmp-{}-0", dead),
      fmt::format("libkorvel-player.so.tmp-{}-7", dead),
      fmt::format("korvel.tmp-{}-1", ::getpid()),  // an earlier program of this process, restarted
  };
  // Each of the others misses the pattern in one respect: a process that still runs, a file that
  // is not part of the program, no number after the id, a doubled suffix, an id that is not a
  // number, or another ending.
  const std::vector<std::string> kept = {
      "korvel",
      "libkorvel-player.so",
      "korvel.tmp-1-0",  // init runs
      fmt::format("notes.txt.tmp-{}-0", dead),
      fmt::format("korvel.tmp-{}", dead),
      fmt::format("korvel.tmp-{}-0.tmp-{}-1", dead, dead),
      "korvel.tmp-abc-1",
      "korvel.bak",
  };
  for (const auto& name : stale) write_file(dir / name, std::string(3000, 'p'));
  // SetUp has already written the program and the module, so only the names not there yet are
  // created.
  for (const auto& name : kept)
    if (!fs::exists(dir / name)) write_file(dir / name, "x");
  // Neither check nor install is called: making the bridge alone must do the cleaning.
  auto made = bridge();
  ASSERT_TRUE(made);
  // The key files from SetUp are left out of the listing.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() != ".pub" && e.path().extension() != ".key") names.push_back(e.path().filename().string());
  auto expected = kept;
  // A directory is listed in no fixed order, so both lists are sorted. Comparing them whole
  // catches a stale file left behind as well as a kept one removed.
  std::sort(expected.begin(), expected.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace korvel_server::update
