/*
 * Pins the constants the application starts with: its identity, main window, content policy,
 * updater settings and package version. The description is built first and its parts are compared
 * with literal values; the context tests then check that description, package details and icon
 * come together in one record. Version parsing is covered by a table, since a version that does
 * not parse makes the context build end the process.
 */
#include "app/context/description.hpp"

#include <gtest/gtest.h>

#include "app/context/context.hpp"
#include "core/json/write.hpp"
#include "server/http/page_policy.hpp"

namespace korvel_ru::app {
namespace {

TEST(AppDescription, IdentityWindowAndPolicyAreTheProgramsConstants) {
  auto d = make_app_description();
  ASSERT_TRUE(d) << d.error().full();
  EXPECT_EQ(d->product_name, "korvel");
  EXPECT_EQ(d->version, "0.2.7");
  EXPECT_EQ(d->identifier, "com.korvel.app");
  EXPECT_FALSE(d->executable_name);
  EXPECT_FALSE(d->schema_ref);
  EXPECT_FALSE(d->tray_icon);

  ASSERT_EQ(d->windows.size(), 1u);
  const auto& w = d->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Korvel");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_EQ(w.additional_browser_args,
            "--autoplay-policy=no-user-gesture-required --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  // The length guards the literal itself: an edit made in both the program and the line above
  // still has to be counted here.
  EXPECT_EQ(w.additional_browser_args->size(), 105u);
  EXPECT_EQ(w.devtools, std::optional<bool>(false));
  // Every other key is what a missing key gives.
  WindowSettings rest = w;
  rest.title = WindowSettings{}.title;
  rest.width = 800;
  rest.height = 600;
  rest.min_width = rest.min_height = std::nullopt;
  rest.additional_browser_args = std::nullopt;
  rest.devtools = std::nullopt;
  EXPECT_EQ(rest, WindowSettings{});
  // The lookup answers a pointer to the element inside `windows`, not a copy, and null for a label
  // that is not there.
  EXPECT_EQ(d->window("main"), &d->windows[0]);
  EXPECT_EQ(d->window("pip"), nullptr);

  const std::string policy =
      "default-src 'self' http://127.0.0.1:10300; connect-src 'self' http://127.0.0.1:10300; media-src 'self' "
      "http://127.0.0.1:10300 blob:; img-src 'self' data: http://127.0.0.1:10300; font-src 'self';";
  EXPECT_EQ(d->security.csp, policy);
  EXPECT_EQ(policy.size(), 194u);
  EXPECT_FALSE(d->security.dev_csp);
  EXPECT_FALSE(d->security.headers);
  EXPECT_TRUE(d->security.capabilities.empty());
  EXPECT_FALSE(d->security.asset_protocol_enabled);

  EXPECT_EQ(d->packaging.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                          "icons/128x128@2x.png", "icons/icon.png", "icons/icon.ico"}));
}

TEST(AppDescription, ThePageIsServedUnderTheSamePolicyWidenedForItsFeatures) {
  EXPECT_EQ(korvel_server::http::page_content_security_policy(),
            "default-src 'self' http://127.0.0.1:10300; connect-src 'self' http://127.0.0.1:10300 "
            "https://api.aniskip.com; media-src 'self' http://127.0.0.1:10300 blob:; img-src 'self' data: "
            "http://127.0.0.1:10300; font-src 'self'; worker-src 'self' blob:;");
}

TEST(AppDescription, FrontEndAddressesAndTheMainWindowsAddress) {
  auto d = make_app_description();
  ASSERT_TRUE(d);
  // Development and release builds must load the page from the same address, so both go through
  // identical checks.
  for (const auto* address : {&d->front_end.dev_address, &d->front_end.release_address}) {
    EXPECT_EQ(address->scheme, "http");
    EXPECT_EQ(address->host, "127.0.0.1");
    EXPECT_EQ(address->port, 10300);
    EXPECT_EQ(address->path_text(), "/");
    EXPECT_FALSE(address->query);
    EXPECT_FALSE(address->fragment);
  }
  auto main = window_address(*d, d->windows[0]);
  ASSERT_TRUE(main);
  // The front-end address has only "/" as its path, so index.html comes from resolving the
  // window's own page against it.
  EXPECT_EQ(main->href(), "http://127.0.0.1:10300/index.html");
}

TEST(AppDescription, UpdaterSettingsAreTheOnePluginEntry) {
  auto d = make_app_description();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->plugins.size(), 1u);
  EXPECT_EQ(d->plugin("shell"), nullptr);
  const auto* updater = d->plugin("updater");
  ASSERT_NE(updater, nullptr);
  ASSERT_TRUE(updater->is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : *updater->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  const auto& endpoints = (*updater)["endpoints"];
  // Fatal because both elements are indexed on the next line.
  ASSERT_EQ(endpoints.as_array()->size(), 2u);
  auto first = std::string(*endpoints[0].as_string()), second = std::string(*endpoints[1].as_string());
  EXPECT_TRUE(first.starts_with("https://") && first.ends_with(":8443/updater/latest.json")) << first;
  EXPECT_TRUE(second.starts_with("https://") && second.ends_with("/updater/latest.json")) << second;
  // The two endpoints share the path, but only the first one names port 8443.
  EXPECT_EQ(second.find(":8443"), std::string::npos);
  EXPECT_EQ((*updater)["pubkey"].as_string()->size(), 152u);
  EXPECT_EQ(korvel_core::json::to_json((*updater)["windows"]), R"({"installMode":"quiet"})");
}

TEST(PackageDetails, VersionIsParsedAndTheFixedTexts) {
  auto p = make_package_details();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "korvel");
  // The empty texts are the pre-release and build parts, which 0.2.7 does not have.
  EXPECT_EQ(p->version, (SemVer{0, 2, 7, "", ""}));
  EXPECT_EQ(p->authors, "korvel-ru");
  EXPECT_EQ(p->description, "");
  EXPECT_EQ(p->package_name, "korvel-ru");
}

TEST(SemVer, ReadsAndRefusesByTheVersioningRules) {
  struct Case {
    const char* text;
    bool ok;
    SemVer value;
  };
  // The refused rows cover a leading zero in a number or in a numeric pre-release part, too few or
  // too many numbers, a non-digit, and an empty identifier after '-' or between dots.
  const Case cases[] = {
      {"0.2.7", true, {0, 2, 7, "", ""}},
      {"1.0.0-rc.1+build.5", true, {1, 0, 0, "rc.1", "build.5"}},
      {"1.0.0+001", true, {1, 0, 0, "", "001"}},  // leading zeros are fine in build metadata
      {"1.0.0-01", false, {}},
      {"01.2.3", false, {}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"1.2.x", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3-a..b", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    // Fatal so that a wrongly refused text is not dereferenced below.
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.value);
      // Writing the version back must give the input unchanged, so build metadata such as 001 has
      // to be kept as text and not as a number.
      EXPECT_EQ(v->text(), c.text);
    }
  }
}

TEST(AppContextRecord, HoldsTheDescriptionIconAndAnEmptyFileTable) {
  auto context = create_app_context();
  ASSERT_TRUE(context) << context.error().full();
  EXPECT_EQ(context->description.identifier, "com.korvel.app");
  EXPECT_EQ(context->package.version.text(), "0.2.7");
  EXPECT_FALSE(context->app_icon);
  EXPECT_FALSE(context->tray_icon);
  EXPECT_FALSE(context->page_scripts);
  ASSERT_TRUE(context->default_window_icon);
  EXPECT_EQ(context->default_window_icon->width, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(context->default_window_icon->rgba.size(), 32u * 32u * 4u);
  // The file table exists but is empty, so callers can ask it without a null check and get no file
  // and no hashes.
  ASSERT_NE(context->front_end_files, nullptr);
  EXPECT_FALSE(context->front_end_files->get("index.html"));
  EXPECT_TRUE(context->front_end_files->files().empty());
  EXPECT_TRUE(context->front_end_files->csp_hashes("index.html").empty());
}

TEST(AppContextRecord, IconSizeBelowOneIsThirtyTwoAndAFailedLoadLeavesNoIcon) {
  auto icon = load_icon(0);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // The middle is the opaque badge with its white triangle; a corner is transparent.
  EXPECT_EQ(icon->rgba[(16 * 32 + 16) * 4 + 3], 255);
  // Pixels are stored row by row, so byte 3 is the alpha of the top left one. The index above
  // works out as (16 * 32 + 16) * 4 + 3 = 2115, the alpha at row 16, column 16.
  EXPECT_EQ(icon->rgba[3], 0);
  // 1 << 20 asks for 1048576 pixels a side, 4 TiB at four bytes each. The load must answer with no
  // icon instead of ending the process.
  EXPECT_FALSE(load_default_window_icon(1 << 20));
}

TEST(AppContextRecordDeathTest, AFailedBuildEndsTheProcessWith101AndTheFixedMessage) {
  // The threadsafe style runs the test binary again for the child instead of continuing in a bare
  // fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The text 0.2 has no patch number, so parsing fails. The expected message is matched against
  // the child's standard error.
  EXPECT_EXIT((void)create_app_context("0.2"), testing::ExitedWithCode(101),
              "korvel: the application context could not be built: app context: unexpected error result while "
              "parsing the package version: semver");
}

}  // namespace
}  // namespace korvel_ru::app
