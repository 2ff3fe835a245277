// The library routes and the list synchronisation of the running binary, with the catalogue
// service played by a fixture server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server/library/sqlite.hpp"
#include "tests/app/library_support.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These tests start the real binary on a fresh configuration folder and drive it over HTTP,
// checking its answers, its recorded debug events and, for synchronisation, the requests that
// reached the fixture catalogue. The fixture server is built before the binary because its address
// is written into the endpoints file that the binary is given. Starting state comes from the
// import and save routes, apart from a trigger and a blocking folder that are put directly on
// disk. Bodies are mostly compared as whole text, so key order counts as well as values.
constexpr std::string_view missing_credentials =
    R"("detail":"токен и ник Shikimori не заданы в настройках")";

TEST(LibraryProcess, RoutesAnswerWithTheirBodiesErrorsAndEvents) {
  FixtureServer catalogue;
  Korvel korvel({.config_home = library_home("", catalogue.base_url())});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();

  EXPECT_EQ(korvel.get("/api/library").body, R"({"entries":[]})");
  // The body claims id 9 while the path says 7; the path wins, as the next checks show.
  auto saved = put_json(korvel, "/api/library/7", R"({"id":9,"title":"Клинок","status":"watching","liked":true})");
  EXPECT_EQ(saved.status, 200);
  auto entry = json_of(saved)["entry"];
  EXPECT_EQ(entry["id"].as_u64(), 7u);
  EXPECT_EQ(entry["title"].as_string(), "Клинок");
  // The raw text is checked here because the parsed value would not show which key was written
  // first.
  EXPECT_TRUE(saved.body.starts_with(R"({"entry":{"added_at":)")) << saved.body;

  auto refused = put_json(korvel, "/api/library/0", R"({"status":"watching"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"detail":"missing title id","error":"library save failed","status":400})");
  // The whole list is compared, so this also shows that the successful save of title 7 recorded no
  // error.
  EXPECT_EQ(debug_payloads(korvel, "library.error"), std::vector<std::string>{"save: missing title id"});
  EXPECT_EQ(put_json(korvel, "/api/library/x", "{}").status, 400);

  // With no status and neither flag set there is nothing worth keeping, so the save answers with a
  // null entry. The DELETE that follows finds nothing to remove, which shows that no row was
  // stored.
  EXPECT_EQ(put_json(korvel, "/api/library/8", R"({"status":null,"liked":false,"favorite":false})").body,
            R"({"entry":null})");
  EXPECT_EQ(korvel.exchange("DELETE", "/api/library/8").body, R"({"removed":false})");
  // This is the second stored entry beside title 7, which is why the import of the export further
  // down reports two skipped.
  put_json(korvel, "/api/library/3", R"({"status":"planned","year":2004,"score":7.25})");

  auto exported = korvel.get("/api/library/export");
  EXPECT_EQ(exported.status, 200);
  EXPECT_EQ(exported.header("content-disposition"), R"(attachment; filename="korvel-library.json")");
  EXPECT_TRUE(exported.body.starts_with(R"({"version":1,"exported_at":)")) << exported.body;
  const std::string listed = korvel.get("/api/library").body;

  // The export imported back in merge mode skips every entry and changes nothing.
  auto merged = korvel.post_json("/api/library/import", exported.body);
  EXPECT_EQ(merged.status, 200);
  EXPECT_EQ(merged.body, R"({"added":0,"updated":0,"skipped":2,"invalid":0})");
  EXPECT_EQ(korvel.get("/api/library").body, listed);

  // In replace mode an empty list empties the library. The two entries that disappear are not
  // counted anywhere in the report.
  EXPECT_EQ(korvel.post_json("/api/library/import", R"({"mode":"replace","entries":[]})").body,
            R"({"added":0,"updated":0,"skipped":0,"invalid":0})");
  EXPECT_EQ(korvel.get("/api/library").body, R"({"entries":[]})");
  // Leaving `entries` out is an error, unlike sending it empty: a malformed request must not pass
  // for an import of nothing.
  EXPECT_EQ(korvel.post_json("/api/library/import", R"({"mode":"merge"})").status, 422);
}

TEST(LibraryProcess, FailedImportLeavesTheTableAsItWasInBothModes) {
  FixtureServer catalogue;
  Korvel korvel({.config_home = library_home("", catalogue.base_url())});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();
  // Titles 1 and 2 are also in the import below, so a failed import could damage existing rows as
  // well as leave new ones behind.
  korvel.post_json("/api/library/import", R"({"entries":[{"id":1,"status":"planned","updated_at":10},)"
                                          R"({"id":2,"status":"dropped","favorite":true,"updated_at":20}]})");
  const std::string before = korvel.get("/api/library").body;

  // A trigger of the test's own refuses the tenth entry of the import.
  auto db = korvel_server::sqlite::Database::open((korvel.folder() / "library.db").string());
  ASSERT_TRUE(db) << db.error().full();
  // The trigger is part of the database's schema, so it also fires for the binary's own connection
  // to the same file. RAISE(ABORT) undoes only the statement that hit it, so rows written earlier
  // in the import vanish only if the import rolls back its whole transaction.
  ASSERT_TRUE(db->exec("CREATE TRIGGER refuse_tenth BEFORE INSERT ON library WHEN NEW.id = 10 "
                       "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
  std::string entries;
  // Ids 1 to 12 put the refused entry after nine others, so there is earlier work to undo. Their
  // `updated_at` of 100 is later than the 10 and 20 of the two seeded titles.
  for (int id = 1; id <= 12; ++id)
    entries += fmt::format(R"({}{{"id":{},"status":"completed","updated_at":100}})", id > 1 ? "," : "", id);
  // Both modes run against the same table, so the second pass starts from `before` only if the
  // first one left nothing behind.
  for (const char* mode : {"merge", "replace"}) {
    SCOPED_TRACE(mode);
    auto failed = korvel.post_json("/api/library/import", fmt::format(R"({{"mode":"{}","entries":[{}]}})", mode, entries));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(json_of(failed)["error"].as_string(), "library import failed");
    EXPECT_NE(failed.body.find("refused by the test"), std::string::npos) << failed.body;
    EXPECT_EQ(korvel.get("/api/library").body, before);
  }
  auto events = debug_payloads(korvel, "library.error");
  // One event for each mode; the import that filled the table added none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].starts_with("import: ")) << events[0];
}

TEST(LibraryProcess, UnopenableDatabaseFallsBackToMemory) {
  FixtureServer catalogue;
  std::string home = library_home("", catalogue.base_url());
  fs::create_directories(fs::path(home) / "korvel" / "library.db");  // a folder where the file goes
  Korvel korvel({.config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();
  auto events = debug_payloads(korvel, "library.error");
  ASSERT_EQ(events.size(), 1u);
  // The event names the database path first and then the step that failed, so the message can be
  // traced to the file in this test's own folder.
  EXPECT_TRUE(events[0].starts_with((korvel.folder() / "library.db").string() + ": open ")) << events[0];
  EXPECT_NE(korvel.out().find("library database " + (korvel.folder() / "library.db").string() + ": "),
            std::string::npos)
      << korvel.out();
  // The save and the listing are separate requests, so the entry has to outlive the request that
  // stored it even though no file could be opened.
  EXPECT_EQ(put_json(korvel, "/api/library/4", R"({"status":"planned"})").status, 200);
  EXPECT_EQ(json_of(korvel.get("/api/library"))["entries"].size(), 1u);
}

// One element of the user's list as the service sends it.
std::string list_record(std::uint64_t record_id, std::uint64_t title_id, std::string_view status) {
  // The outer id belongs to the list record and the inner one to the title. For `list_record(72,
  // 2, "planned")`, the library entry gets id 2 and the title "Р2", while a later change of its
  // status is sent to record 72.
  return fmt::format(R"({{"id":{},"status":"{}","score":6,"anime":{{"id":{},"name":"N{}","russian":"Р{}",)"
                     R"("episodes":12,"episodes_aired":12,"kind":"tv"}}}})",
                     record_id, status, title_id, title_id, title_id);
}

TEST(LibraryProcess, ShikimoriSyncNeedsTokenAndNickAndAsksNothingWithout) {
  FixtureServer catalogue;
  // A token of blanks alone counts as not set, even though the nick is given.
  Korvel korvel({.config_home = library_home("shikimori_token = \"   \"\nshikimori_user = \"me\"\n", catalogue.base_url())});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();
  for (auto [path, operation] : {std::pair{"/api/library/shikimori/import", "shikimori import"},
                                 std::pair{"/api/library/shikimori/export", "shikimori export"}}) {
    auto answer = korvel.post_json(path, "{}");
    EXPECT_EQ(answer.status, 502);
    // The shared constant is a fragment without braces, so it is spliced in as the first member of
    // the error object.
    EXPECT_EQ(answer.body,
              fmt::format(R"({{{},"error":"library {} failed","status":502}})", missing_credentials, operation));
  }
  EXPECT_EQ(debug_payloads(korvel, "library.error"),
            (std::vector<std::string>{"shikimori import: токен и ник Shikimori не заданы в настройках",
                                      "shikimori export: токен и ник Shikimori не заданы в настройках"}));
  // The credentials are checked before the first request, so not even the lookup of the user goes
  // out.
  EXPECT_TRUE(catalogue.requests().empty());
}

TEST(LibraryProcess, ShikimoriImportAndExport) {
  FixtureServer catalogue;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> writes;
  // Wraps a fixed answer in a handler that notes when each write arrived. The answer is captured
  // by value because the parameter is gone once `noted` returns; the mutex guards `writes`, which
  // the handlers fill and the test body reads.
  auto noted = [&](FixtureResponse response) {
    return [&, response](const FixtureRequest&) {
      std::lock_guard lock(mutex);
      writes.push_back(std::chrono::steady_clock::now());
      return response;
    };
  };
  // The nick is configured as " Я me ": the outer blanks are trimmed, then Я becomes %D0%AF and
  // the inner space %20. The answered id 4242 comes back later as the `target_id` of new records.
  catalogue.on("GET", "/api/v1/users/%D0%AF%20me", FixtureResponse::json(R"({"id":4242})"));
  catalogue.on("GET", "/api/v1/users/%D0%AF%20me/userlists",
               FixtureResponse::json("[" + list_record(71, 1, "watching") + "," + list_record(72, 2, "planned") + "," +
                                     list_record(73, 3, "on_hold") + "]"));
  catalogue.on("POST", "/api/v1/userlists", noted(FixtureResponse::json(R"({"id":1})")));
  catalogue.on("PUT", "/api/v1/userlists/*", noted(FixtureResponse::json(R"({"id":1})")));
  Korvel korvel({.config_home = library_home("shikimori_token = \"sekret\"\nshikimori_user = \" Я me \"\n",
                                             catalogue.base_url())});
  ASSERT_TRUE(korvel.serving()) << korvel.out() << korvel.err();

  // A title the pull overwrites keeps the liked flag that exists only here.
  korvel.post_json("/api/library/import", R"({"entries":[{"id":2,"status":"dropped","liked":true,"updated_at":1}]})");
  // Clears the events so far, so that the pull is judged only by what it records itself.
  korvel.exchange("POST", "/api/debug/clear");
  auto imported = korvel.post_json("/api/library/shikimori/import", R"({"mode":"merge"})");
  EXPECT_EQ(imported.status, 200);
  // Title 1 is new, title 2 replaces the local "dropped" entry, and title 3, which is "on_hold",
  // is skipped; the listing below therefore holds two entries.
  EXPECT_EQ(imported.body, R"({"ok":true,"remote":3,"report":{"added":1,"invalid":0,"skipped":1,"updated":1}})");
  EXPECT_EQ(debug_payloads(korvel, "sync.pull"), std::vector<std::string>{"shikimori: 3 remote, +1 ~1 =1 x0"});
  auto listed = json_of(korvel.get("/api/library"))["entries"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"].as_u64(), 2u);
  EXPECT_EQ(listed[0]["status"].as_string(), "planned");
  // The Russian name is preferred to "N2".
  EXPECT_EQ(listed[0]["title"].as_string(), "Р2");
  EXPECT_EQ(listed[0]["liked"].as_bool(), true);
  EXPECT_EQ(listed[1]["score"].as_f64(), 6.0);

  // Library order: 6, 5, 2, 1. Title 1 is listed the same; 2 differs; 5 and 6 are not listed.
  put_json(korvel, "/api/library/2", R"({"status":"completed"})");
  put_json(korvel, "/api/library/5", R"({"status":"completed"})");
  put_json(korvel, "/api/library/6", R"({"status":"watching"})");
  // Forgets the pull's requests, so that the loop below sees the export's alone.
  catalogue.clear_requests();
  auto exported = korvel.exchange("POST", "/api/library/shikimori/export");
  EXPECT_EQ(exported.status, 200);
  // Titles 6 and 5 are added, title 2 goes from planned to completed, and title 1 is skipped
  // because both sides say watching.
  EXPECT_EQ(exported.body, R"({"ok":true,"report":{"added":2,"failed":0,"skipped":1,"updated":1}})");

  std::vector<std::string> writes_seen;
  for (const auto& r : catalogue.requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer sekret");
    // Reads are left out of the list of writes, but the header check above covers them too.
    if (r.method != "GET") writes_seen.push_back(r.method + " " + r.target + " " + r.body);
  }
  // The writes follow the library's order. A title not yet listed is created with a POST naming
  // the user and the title, whereas title 2 already has record 72, so only its status is sent
  // there.
  EXPECT_EQ(writes_seen, (std::vector<std::string>{
                             "POST /api/v1/userlists user_list%5Btarget_id%5D=4242&user_list%5Btarget_type%5D=User&"
                             "user_list%5Banime_id%5D=6&user_list%5Bstatus%5D=watching",
                             "POST /api/v1/userlists user_list%5Btarget_id%5D=4242&user_list%5Btarget_type%5D=User&"
                             "user_list%5Banime_id%5D=5&user_list%5Bstatus%5D=completed",
                             "PUT /api/v1/userlists/72 user_list%5Bstatus%5D=completed",
                         }));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(writes.size(), 3u);
    // Three writes leave two gaps, and each must be at least 300 ms: the export spaces its writes
    // out instead of sending them in a burst.
    for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_GE(writes[i] - writes[i - 1], 300ms) << i;
  }
  EXPECT_EQ(debug_payloads(korvel, "sync.push"), std::vector<std::string>{"shikimori: +2 ~1 =1 x0"});
  // The token is in the requests' header and nowhere else.
  EXPECT_EQ(korvel.get("/api/debug/events").body.find("sekret"), std::string::npos);
  EXPECT_EQ(korvel.out().find("sekret"), std::string::npos);
  EXPECT_EQ(korvel.err().find("sekret"), std::string::npos);
}

}  // namespace
}  // namespace korvel_test
