// The static-folder file service: what a path names inside the folder, and what is answered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/http/assets.hpp"
#include "server/http/front_end.hpp"
#include "server/http/page_policy.hpp"
#include "server/http/router.hpp"
#include "server/http/runtime.hpp"
#include "server/http/static_folder.hpp"
#include "tests/server/support/raw_http.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvel_server::http {
namespace {

namespace fs = std::filesystem;
using korvel_test::RawClient;
using korvel_test::request;
using korvel_test::TestServer;

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

struct Folder {
  fs::path outside = korvel_test::make_temp_dir("korvel-static-");
  fs::path root = outside / "dist";
  std::string big;

  Folder() {
    for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 7 % 251));
    write_file(root / "index.html", "<html>root</html>");
    write_file(root / "assets" / "app.js", "console.log(1)");
    write_file(root / "assets" / "big.bin", big);
    write_file(root / "sub" / "index.html", "<html>sub</html>");
    write_file(root / "a b.txt", "spaced");
    write_file(outside / "secret.txt", "secret");
    fs::create_directories(root / "empty");
    fs::create_symlink(outside / "secret.txt", root / "link.txt");
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(outside, ec);
  }
};

TEST(HttpStaticFolder, WhatAPathNames) {
  Folder f;
  auto real_root = fs::canonical(f.root);
  struct Case {
    const char* path;
    std::optional<fs::path> file;
  };
  const Case cases[] = {
      {"/", real_root / "index.html"},
      {"/index.html", real_root / "index.html"},
      {"/assets/app.js", real_root / "assets" / "app.js"},
      {"//assets//./app.js", real_root / "assets" / "app.js"},
      {"/sub", real_root / "sub" / "index.html"},
      {"/sub/", real_root / "sub" / "index.html"},
      {"/a%20b.txt", real_root / "a b.txt"},
      {"/missing.js", std::nullopt},
      {"/empty/", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/assets/../../secret.txt", std::nullopt},
      {"/%2e%2e/secret.txt", std::nullopt},
      {"/..%2fsecret.txt", std::nullopt},
      {"/link.txt", std::nullopt},
      {"/index.html%00.js", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_static_path(f.root, c.path), c.file) << c.path;
}

TEST(HttpStaticFolder, Answers) {
  Folder f;
  Runtime pool_owner(1, 1);
  Router router;
  router.fallback(static_folder(f.root, pool_owner.blocking()));
  TestServer server(router.service());
  RawClient client(server.port());
  auto port = server.port();

  auto index = client.exchange(request("GET", "/", port));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<html>root</html>");
  EXPECT_EQ(index.header("content-type"), "text/html");

  auto big = client.exchange(request("GET", "/assets/big.bin", port));
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.header("content-length"), std::to_string(f.big.size()));
  EXPECT_TRUE(big.body == f.big);

  auto head = client.exchange(request("HEAD", "/assets/app.js", port), true);
  EXPECT_EQ(head.header("content-length"), "14");
  EXPECT_EQ(head.header("content-type"), "text/javascript");

  for (const char* missing : {"/library", "/missing.js", "/../secret.txt", "/link.txt"}) {
    auto r = client.exchange(request("GET", missing, port));
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_TRUE(r.body.empty()) << missing;
  }
  auto post = client.exchange(request("POST", "/index.html", port, "", "x"));
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("allow"), "GET,HEAD");
}

using korvel_test::ScopedEnv;

TEST(HttpFrontEnd, TheFallbackIsChosenOnceFromTheVariable) {
  Folder with_index;
  auto without_index = with_index.outside / "no-index";
  fs::create_directories(without_index);
  // A folder that would serve, but whose name is not UTF-8.
  auto odd = with_index.outside / std::string("\xff\xfe");
  write_file(odd / "index.html", "<html>odd</html>");
  Runtime pool_owner(1, 1);
  bool embedded_built = assets::get_embedded_file("index.html").has_value();

  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool folder;
  };
  const Case cases[] = {
      {"unset", std::nullopt, false},
      {"a folder with index.html", with_index.root.string(), true},
      {"a folder without it", without_index.string(), false},
      {"not UTF-8", odd.string(), false},
      {"a missing folder", (with_index.outside / "missing").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<fs::path> chosen;
    Handler fallback;
    {
      ScopedEnv env("KORVEL_FRONTEND_DIST", c.value);
      EXPECT_EQ(front_end_folder().has_value(), c.folder);
      fallback = front_end_fallback(pool_owner.blocking());
    }
    // The variable is gone now: the fallback keeps what it chose.
    Router router;
    router.fallback(fallback);
    TestServer server(router.service());
    RawClient client(server.port());
    auto root = client.exchange(request("GET", "/", server.port()));
    auto page = client.exchange(request("GET", "/library", server.port()));
    auto api = client.exchange(request("GET", "/api/nothing", server.port()));
    EXPECT_EQ(api.status, 404);
    EXPECT_EQ(api.body, "not found");
    if (c.folder) {
      EXPECT_EQ(root.body, "<html>root</html>");
      EXPECT_EQ(root.header("content-security-policy"), page_content_security_policy());
      EXPECT_EQ(page.status, 404);  // no single-page fallback from a folder
      EXPECT_TRUE(page.body.empty());
    } else if (embedded_built) {
      EXPECT_EQ(root.status, 200);
      EXPECT_EQ(page.status, 200);
      EXPECT_EQ(page.body, root.body);
      EXPECT_EQ(page.header("content-security-policy"), page_content_security_policy());
    } else {
      EXPECT_EQ(root.body, "the web UI is not built (run `npm run build` in frontend/)");
    }
  }
}

}  // namespace
}  // namespace korvel_server::http
