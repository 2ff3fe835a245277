/*
 * Checks the table of embedded web files and the answers served from it. The tests must pass
 * whether or not the web UI was built into the program: loops over the table accept an empty one,
 * and the route test asks for `index.html` first and then expects either the page or a 404 with a
 * hint.
 */
#include "server/http/assets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/http/assets_table.hpp"

namespace korvel_server::assets {
namespace {

// Copies by length rather than up to a zero byte, so binary content compares whole.
std::string body(const UiAnswer& a) { return {reinterpret_cast<const char*>(a.body.data()), a.body.size()}; }

// The strict comparison also rules out a path listed twice.
TEST(EmbeddedUi, TableIsSortedByPath) {
  auto files = embedded_ui_files();
  for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].path, files[i].path);
}

// The extension is looked for in the last path component, so the dot in `a.b/noext` does not
// count.
TEST(EmbeddedUi, ContentTypes) {
  EXPECT_EQ(content_type_for("assets/index-1.css"), "text/css");
  EXPECT_EQ(content_type_for("assets/index-1.js"), "text/javascript");
  EXPECT_EQ(content_type_for("index.html"), "text/html");
  EXPECT_EQ(content_type_for("a/.hidden"), "application/octet-stream");  // a leading dot is no extension
  EXPECT_EQ(content_type_for("a.b/noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("x.unknownext"), "application/octet-stream");
}

TEST(EmbeddedUi, FallbackAnswers) {
  bool built = get_embedded_file("index.html").has_value();
  struct Case {
    const char* path;
    int status;
    std::string type;
  };
  const Case app_routes[] = {{"/", 200, "text/html"}, {"//", 200, "text/html"}, {"/library", 200, "text/html"},
                             {"/settings/x", 200, "text/html"}};
  for (const auto& c : app_routes) {
    auto a = serve_embedded_ui(c.path);
    if (built) {
      EXPECT_EQ(a.status, 200) << c.path;
      EXPECT_EQ(a.content_type, "text/html") << c.path;
    } else {
      EXPECT_EQ(a.status, 404) << c.path;
      EXPECT_EQ(body(a), "the web UI is not built (run `npm run build` in frontend/)");
    }
  }
  // These must not fall back to the page: a client asking for a missing script or an API route
  // would otherwise get HTML with status 200. The `..` is not resolved to `index.html` either.
  for (const char* path : {"/api/unknown", "/favicon.ico", "/assets/missing.js", "/assets/../index.html"}) {
    auto a = serve_embedded_ui(path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(body(a), "not found") << path;
    EXPECT_EQ(a.content_type, "text/plain; charset=utf-8");
  }
}

TEST(EmbeddedUi, EveryFileIsServedWithItsBytes) {
  for (const auto& f : embedded_ui_files()) {
    auto a = serve_embedded_ui("/" + std::string(f.path));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.size(), f.bytes.size());
    // Lookup treats a backslash as a slash, but it does respect case, as the upper-case check
    // below shows.
    std::string backslashed(f.path);
    for (auto& ch : backslashed) if (ch == '/') ch = '\\';
    EXPECT_TRUE(get_embedded_file(backslashed).has_value());
    std::string upper(f.path);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A path that upper-casing leaves unchanged would rightly be found, so it is passed over.
    if (upper != f.path) {
      EXPECT_FALSE(get_embedded_file(upper).has_value());
    }
  }
}

}  // namespace
}  // namespace korvel_server::assets
