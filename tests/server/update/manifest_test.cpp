/*
 * Checks how an update manifest is read, using literal texts and no network or files. The tests
 * cover three steps on their own: rewriting the publication date, ordering two versions, and
 * parsing the JSON into the package for the platform the test runs on. They share no state, and
 * the platform's key is filled in at run time, so the same cases hold on any platform that has
 * one.
 */
#include "server/update/manifest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace korvel_server::update {
namespace {

// The hour loses its leading zero while minutes and seconds keep theirs. The fraction drops
// trailing zeros but keeps one digit (.250 becomes .25, none becomes .0) and is cut after nine
// digits. The offset gains seconds, and -00:00 turns positive. A missing time or offset, a month
// 13 or trailing text gives no date.
TEST(UpdateManifest, DatesAreWrittenAsTheUpdateRecordWantsThem) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2026-03-01T09:05:00Z", "2026-03-01 9:05:00.0 +00:00:00"},
      {"2026-03-01T19:05:07.250Z", "2026-03-01 19:05:07.25 +00:00:00"},
      {"2026-12-31T00:00:00.123456789123+03:30", "2026-12-31 0:00:00.123456789 +03:30:00"},
      {"2026-01-02T03:04:05.000-05:00", "2026-01-02 3:04:05.0 -05:00:00"},
      {"2026-01-02T03:04:05-00:00", "2026-01-02 3:04:05.0 +00:00:00"},
      {"2026-01-02", std::nullopt},
      {"2026-13-02T03:04:05Z", std::nullopt},
      {"2026-01-02T03:04:05", std::nullopt},
      {"2026-01-02T03:04:05Zjunk", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(format_pub_date(text), expected) << text;
}

// Parts compare as numbers, so 0.10.0 is above 0.9.9 although it sorts lower as text. A leading v
// and build metadata do not count, and a pre-release ranks below its release. An unreadable
// candidate is never newer: "0..1" is not taken for 0.0.1, which would beat 0.0.0.
TEST(UpdateManifest, VersionsCompareByTheirNumbers) {
  EXPECT_TRUE(is_newer_version("0.2.8", "0.2.7"));
  EXPECT_TRUE(is_newer_version("v0.10.0", "0.9.9"));
  EXPECT_TRUE(is_newer_version("1.0", "0.99.99"));
  EXPECT_TRUE(is_newer_version("0.3.0", "0.3.0-beta.1"));
  EXPECT_FALSE(is_newer_version("0.2.7", "0.2.7"));
  EXPECT_FALSE(is_newer_version("0.2.7+build5", "0.2.7"));
  EXPECT_FALSE(is_newer_version("0.2.6", "0.2.7"));
  EXPECT_FALSE(is_newer_version("0.3.0-rc.1", "0.3.0"));
  EXPECT_FALSE(is_newer_version("banana", "0.2.7"));
  EXPECT_FALSE(is_newer_version("", "0.2.7"));
  EXPECT_FALSE(is_newer_version("0..1", "0.0.0"));
}

TEST(UpdateManifest, ReadsTheMembersItNeeds) {
  auto platform = std::string(platform_key());
  // Doubled braces are fmt's escape for single ones; the lone {} takes the platform key. The
  // second platform's entry must be passed over.
  auto full = parse_manifest(fmt::format(
      R"({{"version":"0.3.0","notes":"Fixes","pub_date":"2026-03-01T09:05:00Z","platforms":{{"{}":{{"url":"https://h/k","signature":"c2ln"}},"windows-x86_64":{{"url":"x","signature":"y"}}}}}})",
      platform));
  ASSERT_TRUE(full) << full.error().full();
  EXPECT_EQ(full->version, "0.3.0");
  EXPECT_EQ(full->notes, "Fixes");
  EXPECT_EQ(full->date, "2026-03-01 9:05:00.0 +00:00:00");
  EXPECT_EQ(full->url, "https://h/k");
  EXPECT_EQ(full->signature, "c2ln");
  // Notes and date may be absent; version, url and signature may not, as the refusals below show.
  auto bare = parse_manifest(fmt::format(R"({{"version":"0.3.0","platforms":{{"{}":{{"url":"u","signature":"s"}}}}}})", platform));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->date);

  // The messages also fix the order of the checks: the text with numeric notes has no platforms
  // either, yet the notes are what is reported.
  const std::pair<std::string, std::string> refused[] = {
      {"[]", "update manifest: not a JSON object"},
      {"{", "update manifest: not JSON"},
      {R"({"platforms":{}})", "update manifest: no version"},
      {R"({"version":"1","notes":5})", "update manifest: notes is not a text"},
      {R"({"version":"1","platforms":{"other":{}}})", "update manifest: no package for " + platform},
      {fmt::format(R"({{"version":"1","platforms":{{"{}":{{"signature":"s"}}}}}})", platform),
       "update manifest: the package for " + platform + " has no url"},
      {fmt::format(R"({{"version":"1","platforms":{{"{}":{{"url":"u"}}}}}})", platform),
       "update manifest: the package for " + platform + " has no signature"},
  };
  for (const auto& [text, message] : refused) {
    auto m = parse_manifest(text);
    ASSERT_FALSE(m) << text;
    EXPECT_EQ(m.error().message(), message) << text;
  }
}

}  // namespace
}  // namespace korvel_server::update
