// The library and notification routes through the whole router, on a state whose library is in
// memory and whose catalogue service is a fixture server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "parser/config/endpoints.hpp"
#include "parser/net/http_client.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "server/library/library.hpp"
#include "server/library/library_testing.hpp"
#include "server/library/notify.hpp"
#include "server/routes/library.hpp"
#include "server/library/sqlite.hpp"
#include "tests/server/support/state_support.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_server {
namespace {

using state::AppState;

namespace fs = std::filesystem;
using korvel_test::Api;
using korvel_test::make_state;
using library::Entry;

// Checks the library, catalogue import and notification routes by their exact answers, and then
// looks behind the answers at the stored rows, the debug events and the files on disk.
// LibraryRoutes gives each test a new state with a clock the test moves by hand, starting from
// this value. LibraryRoutesFile opens a state over a real database so that rows can be spoiled
// from outside. ShikimoriRoutes points the catalogue's addresses at a fixture server before it
// makes its state, and takes them back afterwards.
constexpr std::int64_t now = 1'760'000'000;

// Reads the rows straight from the library, so a test can check what was stored without relying on
// the list route.
std::vector<Entry> table(AppState& state) { return library::list_entries(state.library).value(); }

// Keeps the order of the snapshot and drops other event types, so a test can compare the result
// with the exact list of messages it expects.
std::vector<std::string> payloads(AppState& state, std::string_view type) {
  std::vector<std::string> out;
  for (const auto& e : state.debug.snapshot())
    if (e.event_type == type) out.push_back(e.payload);
  return out;
}

// The order of the members matters: api_ is built from state_, so state_ has to be declared before
// it.
class LibraryRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads clock_ at each call, so assigning to clock_ in a test moves the library's
    // time at once.
    library::testing::set_clock(state_->library, [this] { return clock_; });
  }
  std::shared_ptr<AppState> state_ = make_state();
  std::int64_t clock_ = now;
  Api api_{state_};
};

TEST_F(LibraryRoutes, SaveListAndRemove) {
  EXPECT_EQ(api_.get("/api/library").body, R"({"entries":[]})");

  // The path's id wins over the body's; the answer's keys come sorted.
  auto saved = api_.call("PUT", "/api/library/7",
                         R"({"id":9,"title":"Т","status":"watching","score":8.5,"added_at":1,"updated_at":2})");
  EXPECT_EQ(saved.status, 200);
  // Both times are the clock's value: the added_at 1 and updated_at 2 sent in the body are
  // ignored. Fields the body leaves out come back as zero, false, empty text or null.
  const std::string entry7 = fmt::format(
      R"({{"added_at":{0},"episodes":0,"episodes_aired":0,"favorite":false,"id":7,"kind":null,"liked":false,)"
      R"("name":"","poster":"","poster_full":"","score":8.5,"status":"watching","title":"Т","updated_at":{0},)"
      R"("year":null}})",
      now);
  EXPECT_EQ(saved.body, R"({"entry":)" + entry7 + "}");
  EXPECT_EQ(saved.header("content-type"), "application/json");
  // The body's id 9 must not have made a row of its own.
  EXPECT_FALSE(library::get_entry(state_->library, 9).value());

  // Saving it unchanged later keeps the first added_at.
  clock_ = now + 60;
  auto again = api_.call("PUT", "/api/library/7", R"({"title":"Т","status":"watching","score":8.5})");
  EXPECT_NE(again.body.find(fmt::format(R"("added_at":{},)", now)), std::string::npos) << again.body;
  EXPECT_NE(again.body.find(fmt::format(R"("updated_at":{},)", now + 60)), std::string::npos) << again.body;
  // The prefix {"entry": is 9 characters long, and taking 10 off the length also drops the closing
  // brace, which leaves the bare entry to compare with the list.
  const std::string again_entry = again.body.substr(9, again.body.size() - 10);  // {"entry":…}
  EXPECT_EQ(api_.get("/api/library").body, R"({"entries":[)" + again_entry + "]}");

  // Nothing worth keeping removes the row.
  EXPECT_EQ(api_.call("PUT", "/api/library/7", R"({"status":null,"liked":false,"favorite":false})").body,
            R"({"entry":null})");
  // The save with nothing in it has already removed the row, so there is nothing left to delete.
  EXPECT_EQ(api_.call("DELETE", "/api/library/7").body, R"({"removed":false})");
  // A like alone, without a status, is enough to keep a row.
  api_.call("PUT", "/api/library/8", R"({"liked":true})");
  EXPECT_EQ(api_.call("DELETE", "/api/library/8").body, R"({"removed":true})");
  EXPECT_TRUE(table(*state_).empty());
  EXPECT_TRUE(payloads(*state_, "library.error").empty());
}

// The list's exact document for entries of every kind of field: texts that need escapes,
// Cyrillic and characters outside the basic plane, absent kinds, years, scores and statuses,
// scores in every float form, the largest id, negative numbers (an import dates an entry added
// at no time, 0 or before, as updated). It is also the text of the
// entries' JSON values, as the list has always been written.
TEST_F(LibraryRoutes, ListIsTheDocumentOfItsEntries) {
  // The values follow the order of Entry's fields: id, title, name, poster, poster_full, kind,
  // year, score, episodes, episodes_aired, status, liked, favorite, added_at, updated_at.
  std::vector<Entry> entries(4);
  entries[0] = {1, "Кавычки \"q\", \\ и\n\t\x01\x1f конец", "Ünïcødé 🎌 Ван Пис", "/p/1.jpg", "https://x/1.jpg?a=1&b=<2>",
                "tv", 2004, 8.25, 24, 12, "watching", true, true, 1'700'000'000, 1'700'000'400};
  // The id is the largest unsigned 64-bit number, which must not pass through a signed or floating
  // type on its way. The added_at of 0 is listed as 1700000300, the entry's updated_at.
  entries[1] = {18446744073709551615u, "", "", "", "", std::nullopt, std::nullopt, std::nullopt, 0, 0, std::nullopt,
                true, false, 0, 1'700'000'300};
  // A negative added_at of -5 is replaced by 1700000200 in the same way, while the year -1 is
  // kept. The score 10.0 keeps its ".0" in the text.
  entries[2] = {3, "Три", "three", "", "", "movie", -1, 10.0, 1, 1, "completed", false, false, -5, 1'700'000'200};
  // An added_at of 1 is above zero and so stays. The episode count is the largest unsigned 32-bit
  // number.
  entries[3] = {4, "'/'", "é", "", "", "ova", 0, 0.00001, 4294967295u, 7, "dropped", false, true, 1, 1'700'000'100};
  // Shares its updated_at with id 4, and the expected document lists id 5 before it.
  entries.push_back({5, "x", "y", "", "", "ona", 1999, 1e16, 2, 2, "planned", false, false, 2, 1'700'000'100});
  ASSERT_TRUE(library::import_entries(state_->library, entries, true));

  auto listed = api_.get("/api/library");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.header("content-type"), "application/json");
  // Entries come by updated_at from the newest down, ending in 400, 300, 200, 100 and 100, and the
  // keys inside an entry are in alphabetical order.
  EXPECT_EQ(listed.body,
            R"({"entries":[)"
            R"({"added_at":1700000000,"episodes":24,"episodes_aired":12,"favorite":true,"id":1,"kind":"tv",)"
            R"("liked":true,"name":"Ünïcødé 🎌 Ван Пис","poster":"/p/1.jpg","poster_full":"https://x/1.jpg?a=1&b=<2>",)"
            R"("score":8.25,"status":"watching","title":"Кавычки \"q\", \\ и\n\t\u0001\u001f конец",)"
            R"("updated_at":1700000400,"year":2004},)"
            R"({"added_at":1700000300,"episodes":0,"episodes_aired":0,"favorite":false,"id":18446744073709551615,"kind":null,)"
            R"("liked":true,"name":"","poster":"","poster_full":"","score":null,"status":null,"title":"",)"
            R"("updated_at":1700000300,"year":null},)"
            R"({"added_at":1700000200,"episodes":1,"episodes_aired":1,"favorite":false,"id":3,"kind":"movie","liked":false,)"
            R"("name":"three","poster":"","poster_full":"","score":10.0,"status":"completed","title":"Три",)"
            R"("updated_at":1700000200,"year":-1},)"
            R"({"added_at":2,"episodes":2,"episodes_aired":2,"favorite":false,"id":5,"kind":"ona","liked":false,)"
            R"("name":"y","poster":"","poster_full":"","score":1e+16,"status":"planned","title":"x",)"
            R"("updated_at":1700000100,"year":1999},)"
            R"({"added_at":1,"episodes":4294967295,"episodes_aired":7,"favorite":true,"id":4,"kind":"ova",)"
            R"("liked":false,"name":"é","poster":"","poster_full":"","score":0.00001,"status":"dropped",)"
            R"("title":"'/'","updated_at":1700000100,"year":0})"
            R"(]})");

  namespace json = korvel_core::json;
  std::string through_values;
  // Builds the same document a second way, from JSON values of the stored rows, so the list's text
  // and the general writer cannot drift apart unnoticed.
  json::Writer(through_values).value(json::Value::object().set("entries", json::to_value(table(*state_))));
  EXPECT_EQ(listed.body, through_values);
}

TEST_F(LibraryRoutes, RefusedSavesAnswerWithTheLibrarysError) {
  struct Case {
    const char* path;
    const char* body;
    const char* detail;
  };
  // Status names are compared with their case, so "Watching" is unknown although "watching" is
  // accepted.
  const Case cases[] = {
      {"/api/library/0", R"({"status":"watching"})", "missing title id"},
      {"/api/library/5", R"({"status":"Watching"})", "unknown status `Watching`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // Emptied for each case, so the comparison below proves that one refusal records exactly one
    // event.
    state_->debug.clear();
    auto answer = api_.call("PUT", c.path, c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, fmt::format(R"({{"detail":"{}","error":"library save failed","status":400}})", c.detail));
    // The event holds the operation and the detail; the answer holds the same detail beside a
    // general error text.
    EXPECT_EQ(payloads(*state_, "library.error"), std::vector<std::string>{fmt::format("save: {}", c.detail)});
  }
  // The framework refuses what never reaches the handler, without an event.
  state_->debug.clear();
  EXPECT_EQ(api_.call("PUT", "/api/library/abc", "{}").status, 400);
  EXPECT_EQ(api_.call("PUT", "/api/library/5", "{").status, 400);
  // Well-formed JSON with a value of the wrong type gets 422, while the cut-off "{" above gets
  // 400.
  EXPECT_EQ(api_.call("PUT", "/api/library/5", R"({"liked":"yes"})").status, 422);
  EXPECT_EQ(api_.call("PUT", "/api/library/5", "{}", {}, false).status, 415);
  EXPECT_TRUE(payloads(*state_, "library.error").empty());
  EXPECT_TRUE(table(*state_).empty());
}

TEST_F(LibraryRoutes, ExportImportedBackChangesNothing) {
  // Saved as 3, 1, 2 with the clock at now + id, so the newest-first order 3, 2, 1 differs from
  // the order of saving.
  for (std::uint64_t id : {3, 1, 2}) {
    clock_ = now + static_cast<std::int64_t>(id);
    api_.call("PUT", fmt::format("/api/library/{}", id),
              fmt::format(R"({{"title":"«{}» \"q\"","status":"completed","kind":"tv","year":2020,"liked":true}})", id));
  }
  const auto before = table(*state_);
  auto exported = api_.get("/api/library/export");
  EXPECT_EQ(exported.status, 200);
  EXPECT_EQ(exported.header("content-disposition"), R"(attachment; filename="korvel-library.json")");
  EXPECT_EQ(exported.header("content-disposition")->size(), 42u);
  EXPECT_EQ(exported.header("content-type"), "application/json");
  // The file keeps the records' own key order, newest first.
  auto file = korvel_core::json::from_json<api::Export>(exported.body);
  ASSERT_TRUE(file) << exported.body;
  EXPECT_EQ(file->version, 1u);
  // Only a lower bound is checked for the export's own time, and the body is therefore compared in
  // parts rather than as a whole.
  EXPECT_GE(file->exported_at, now);
  EXPECT_EQ(file->entries, before);
  EXPECT_TRUE(exported.body.starts_with(R"({"version":1,"exported_at":)")) << exported.body;
  // Searching from "entries":[ also proves that id 3, the newest, comes first. Its two times are
  // both now + 3.
  EXPECT_NE(exported.body.find(fmt::format(
                R"("entries":[{{"id":3,"title":"«3» \"q\"","name":"","poster":"","poster_full":"","kind":"tv",)"
                R"("year":2020,"score":null,"episodes":0,"episodes_aired":0,"status":"completed","liked":true,)"
                R"("favorite":false,"added_at":{0},"updated_at":{0}}})",
                now + 3)),
            std::string::npos)
      << exported.body;

  // Moves the clock on before the import, so a row stamped again by mistake would differ from the
  // copy in `before`.
  clock_ = now + 100;
  // The export is posted back unchanged, without a mode being added; its three records match the
  // stored rows and count as skipped, not updated.
  auto imported = api_.post("/api/library/import", exported.body);
  EXPECT_EQ(imported.status, 200);
  EXPECT_EQ(imported.body, R"({"added":0,"updated":0,"skipped":3,"invalid":0})");
  EXPECT_EQ(table(*state_), before);

  // An empty library exports an empty list.
  api_.post("/api/library/import", R"({"mode":"replace","entries":[]})");
  auto empty = korvel_core::json::from_json<api::Export>(api_.get("/api/library/export").body);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->version, 1u);
}

TEST_F(LibraryRoutes, ImportBodies) {
  struct Case {
    const char* name;
    const char* body;
    int status;
    const char* answer;  // for 200
    std::size_t rows;
  };
  // The cases share one table and depend on their order. The rows go from 2 to 3 with the first
  // two cases, stay at 3 through the invalid entries and the refusals, and drop to 0 when an empty
  // list replaces them. The three invalid entries are one without an id, one with nothing worth
  // keeping and one with an unknown status.
  const Case cases[] = {
      {"no mode merges", R"({"entries":[{"id":1,"status":"planned"},{"id":2,"liked":true}]})", 200,
       R"({"added":2,"updated":0,"skipped":0,"invalid":0})", 2},
      {"any version", R"({"version":5,"mode":"merge","entries":[{"id":3,"favorite":true}],"extra":[]})", 200,
       R"({"added":1,"updated":0,"skipped":0,"invalid":0})", 3},
      {"invalid entries still answer", R"({"entries":[{"status":"planned"},{"id":4},{"id":5,"status":"gone"}]})", 200,
       R"({"added":0,"updated":0,"skipped":0,"invalid":3})", 3},
      {"no entries", R"({"mode":"merge"})", 422, nullptr, 3},
      {"unknown mode", R"({"mode":"keep","entries":[]})", 422, nullptr, 3},
      {"not an object", R"([])", 422, nullptr, 3},
      {"replace with nothing", R"({"mode":"replace","entries":[]})", 200,
       R"({"added":0,"updated":0,"skipped":0,"invalid":0})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = api_.post("/api/library/import", c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.answer) {
      EXPECT_EQ(answer.body, c.answer);
    }
    // Checked after refusals as well, since a 422 must leave the rows of earlier cases in place.
    EXPECT_EQ(table(*state_).size(), c.rows);
  }
  EXPECT_TRUE(payloads(*state_, "library.error").empty());
}

TEST_F(LibraryRoutes, FailedImportLeavesTheTableAsItWas) {
  // These two rows are what a failed import could damage; their ids come back below with another
  // status and a newer time.
  api_.post("/api/library/import", R"({"entries":[{"id":1,"status":"planned","updated_at":5},)"
                                   R"({"id":2,"status":"watching","updated_at":6}]})");
  const auto before = table(*state_);
  std::string entries;
  for (int id = 1; id <= 12; ++id)
    entries += fmt::format(R"({}{{"id":{},"status":"completed","updated_at":100}})", id > 1 ? "," : "", id);
  // Fails at entry index 9 of 12, so the import breaks in the middle of its entries and not before
  // it has begun.
  library::testing::set_import_fault(state_->library, [](library::testing::ImportStep step, std::size_t index) {
    return step == library::testing::ImportStep::entry && index == 9
               ? korvel_core::Status(korvel_core::fail("disk I/O error"))
               : korvel_core::Status();
  });
  // Both modes are held to the same earlier copy. A replace has to bring back the old rows as well
  // as drop the new ones.
  for (const char* mode : {"merge", "replace"}) {
    SCOPED_TRACE(mode);
    state_->debug.clear();
    auto answer = api_.post("/api/library/import", fmt::format(R"({{"mode":"{}","entries":[{}]}})", mode, entries));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, R"({"detail":"disk I/O error","error":"library import failed","status":500})");
    EXPECT_EQ(payloads(*state_, "library.error"), std::vector<std::string>{"import: disk I/O error"});
    EXPECT_EQ(table(*state_), before);
  }
}

TEST(LibraryRoutesFile, OneBadRowNeverHidesTheOthersButAnUnreadableTableFails) {
  auto dir = fs::path(korvel_test::make_temp_dir());
  // The library's database is made beside the config file, which is where the test opens it a
  // second time.
  auto state = korvel_server::state::open_server_state({}, dir / "config.toml");
  ASSERT_TRUE(state);
  Api api(*state);
  api.call("PUT", "/api/library/1", R"({"title":"Один","status":"planned"})");
  api.call("PUT", "/api/library/2", R"({"title":"Два","status":"watching","year":2001})");
  // A second connection writes values straight into the table, past the checks of the save route.
  auto raw = sqlite::Database::open((dir / "library.db").string());
  // X'00FF' is SQLite's notation for a blob, put where text is expected.
  ASSERT_TRUE(raw && raw->exec("UPDATE library SET title = X'00FF' WHERE id = 1"));
  // 3000000000 is above 2147483647, the largest signed 32-bit number; the column itself accepts
  // it.
  ASSERT_TRUE(raw->exec("UPDATE library SET year = 3000000000 WHERE id = 2"));
  for (const char* path : {"/api/library", "/api/library/export"}) {
    SCOPED_TRACE(path);
    auto answer = api.get(path);
    EXPECT_EQ(answer.status, 200);
    // Each bad value is read as an empty field; both titles are listed.
    EXPECT_NE(answer.body.find(R"("title":"")"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(R"("title":"Два")"), std::string::npos) << answer.body;
    // The year is left out of the answer rather than cut down to some other number, and the row
    // keeps its title.
    EXPECT_EQ(answer.body.find("3000000000"), std::string::npos) << answer.body;
  }

  // With the table gone there is no row to fall back on, so the same two routes must now report an
  // error instead of an empty list.
  ASSERT_TRUE(raw->exec("DROP TABLE library"));
  for (auto [path, operation] : {std::pair{"/api/library", "list"}, std::pair{"/api/library/export", "export"}}) {
    SCOPED_TRACE(path);
    (*state)->debug.clear();
    auto answer = api.get(path);
    EXPECT_EQ(answer.status, 500);
    EXPECT_TRUE(answer.body.starts_with(R"({"detail":"no such table: library)")) << answer.body;
    EXPECT_NE(answer.body.find(fmt::format(R"("error":"library {} failed")", operation)), std::string::npos);
    // A failed export must not be offered as a download, or a browser would save the error text as
    // the library file.
    EXPECT_EQ(answer.header("content-disposition"), std::nullopt);
    auto events = payloads(**state, "library.error");
    // Stops the test here if there is no event, because the next line reads the first one.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with(fmt::format("{}: no such table: library", operation))) << events[0];
  }
  fs::remove_all(dir);
}

TEST(LibraryAnswers, SharedBuilders) {
  // The braces fix the order of evaluation: the status is read before the body is collected from
  // the response.
  auto body = [](http::Response r) { return std::pair{r.status, korvel_server::http::collect_body(r).value()}; };
  EXPECT_EQ(body(routes::library::lookup_error_response(404, "no such title")),
            std::pair(std::uint16_t{404}, std::string(R"({"detail":"no such title","error":"anime lookup failed","status":404})")));
  // This form carries "ok":false and no status or detail in its body, unlike the lookup error
  // above.
  EXPECT_EQ(body(routes::library::not_ok_response("only http(s) links")),
            std::pair(std::uint16_t{400}, std::string(R"({"error":"only http(s) links","ok":false})")));
}

// The user's list on the catalogue service, played by one fixture server for every mirror.
class ShikimoriRoutes : public ::testing::Test {
 protected:
  // Every state made meanwhile sends the catalogue's five mirrors to the fixture server.
  void SetUp() override {
    korvel_parser::endpoints::Endpoints endpoints;
    endpoints.shikimori.assign(5, service_.base_url());
    korvel_parser::endpoints::install(std::move(endpoints));
    // The spaces around both values are deliberate: the later requests are expected at "users/me"
    // and with "Bearer tok", so the credentials have to be trimmed.
    state_ = make_state(with_credentials(" tok ", " me "));
  }
  // The addresses are set through a free function and not on the state, so they would outlast this
  // test and its server if they were left in place.
  void TearDown() override { korvel_parser::endpoints::install({}); }
  static korvel_parser::config::AppConfig with_credentials(std::optional<std::string> token,
                                                           std::optional<std::string> user) {
    korvel_parser::config::AppConfig config;
    config.shikimori_token = std::move(token);
    config.shikimori_user = std::move(user);
    return config;
  }
  // One record of the service's list. The outer id belongs to the list record and the inner one to
  // the title, so record(1, 10, …) describes title 10.
  static std::string record(std::uint64_t record_id, std::uint64_t title_id, std::string_view status) {
    return fmt::format(R"({{"id":{},"status":"{}","anime":{{"id":{},"name":"N{}","episodes":12}}}})", record_id, status,
                       title_id, title_id);
  }

  korvel_test::FixtureServer service_;
  std::shared_ptr<AppState> state_;
};

TEST_F(ShikimoriRoutes, MissingCredentialsAreReportedWithoutAskingTheService) {
  // Either value may be absent or consist of blanks alone; both count as not set.
  const std::pair<std::optional<std::string>, std::optional<std::string>> configs[] = {
      {std::nullopt, "me"}, {"tok", std::nullopt}, {"  ", "me"}, {"tok", "\t"}};
  for (const auto& [token, user] : configs) {
    auto state = make_state(with_credentials(token, user));
    Api api(state);
    for (auto [path, operation] : {std::pair{"/api/library/shikimori/import", "shikimori import"},
                                   std::pair{"/api/library/shikimori/export", "shikimori export"}}) {
      SCOPED_TRACE(path);
      state->debug.clear();
      auto answer = api.post(path, "{}");
      EXPECT_EQ(answer.status, 502);
      EXPECT_EQ(answer.body, fmt::format(R"({{"detail":"токен и ник Shikimori не заданы в настройках",)"
                                         R"("error":"library {} failed","status":502}})",
                                         operation));
      EXPECT_EQ(payloads(*state, "library.error"),
                std::vector<std::string>{fmt::format("{}: токен и ник Shikimori не заданы в настройках", operation)});
    }
  }
  // Holds for all eight calls, four configurations by two routes: the check comes before any
  // request.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ShikimoriRoutes, ImportAndExportAnswerTheirReports) {
  service_.on("GET", "/api/v1/users/me/userlists",
              korvel_test::FixtureResponse::json("[" + record(1, 10, "watching") + "," + record(2, 11, "on_hold") + "]"));
  service_.on("GET", "/api/v1/users/me", korvel_test::FixtureResponse::json(R"({"id":5})"));
  service_.on("POST", "/api/v1/userlists", korvel_test::FixtureResponse::json("{}"));
  Api api(state_);
  // The import reads its body and refuses an unknown mode; the export below takes a body that is
  // not JSON at all.
  EXPECT_EQ(api.post("/api/library/shikimori/import", R"({"mode":"keep"})").status, 422);
  auto imported = api.post("/api/library/shikimori/import", "{}");
  EXPECT_EQ(imported.status, 200);
  // Of the two remote records one is added and one skipped, so a single row is stored.
  EXPECT_EQ(imported.body, R"({"ok":true,"remote":2,"report":{"added":1,"invalid":0,"skipped":1,"updated":0}})");
  EXPECT_EQ(table(*state_).size(), 1u);

  api.call("PUT", "/api/library/12", R"({"status":"planned"})");
  auto exported = api.post("/api/library/shikimori/export", "ignored, not even JSON");
  EXPECT_EQ(exported.status, 200);
  // Two rows are stored by now. Title 12 is not in the service's list and is added; the row that
  // came from the import is skipped. This matches the single POST counted next.
  EXPECT_EQ(exported.body, R"({"ok":true,"report":{"added":1,"failed":0,"skipped":1,"updated":0}})");
  ASSERT_EQ(service_.requests_to("/api/v1/userlists").size(), 1u);
  EXPECT_EQ(service_.requests_to("/api/v1/userlists")[0].header("authorization"), "Bearer tok");

  // From here on the service refuses to give its list.
  service_.on("GET", "/api/v1/users/me/userlists", korvel_test::FixtureResponse::with_status(500, "{}"));
  auto failed = api.post("/api/library/shikimori/import", R"({"mode":"replace"})");
  EXPECT_EQ(failed.status, 502);
  EXPECT_TRUE(failed.body.starts_with(R"({"detail":"pull shikimori userlists: shikimori auth request failed ()"))
      << failed.body;
  EXPECT_TRUE(failed.body.ends_with(R"(","error":"library shikimori import failed","status":502})")) << failed.body;
  // A replace whose download failed must not empty the table: the imported row and title 12 are
  // still there.
  EXPECT_EQ(table(*state_).size(), 2u);
}

TEST(NotificationRoutes, InboxReadAndClear) {
  auto dir = fs::path(korvel_test::make_temp_dir());
  auto state = make_state();
  // The file does not exist yet; loading ties the inbox to this path, and the later changes are
  // written there.
  notify::load_inbox(*state->notifications, dir / "notifications.json");
  Api api(state);
  EXPECT_EQ(api.get("/api/notifications").body, R"({"events":[],"unread":0})");
  notify::push_event(*state->notifications, {5, "Клинок \"2\"", 3, 4, 100});
  notify::push_event(*state->notifications, {6, "B", 1, 2, 200});
  // The event pushed last comes first, and its fields keep the order id, title, from, to, at.
  const std::string events = R"([{"id":6,"title":"B","from":1,"to":2,"at":200},)"
                             R"({"id":5,"title":"Клинок \"2\"","from":3,"to":4,"at":100}])";
  EXPECT_EQ(api.get("/api/notifications").body, R"({"events":)" + events + R"(,"unread":2})");

  // Reading sets the unread count to 0 and keeps the events; clearing, further down, drops both.
  EXPECT_EQ(api.post("/api/notifications/read").body, R"({"ok":true})");
  EXPECT_EQ(api.get("/api/notifications").body, R"({"events":)" + events + R"(,"unread":0})");
  EXPECT_EQ(korvel_test::read_text_file(dir / "notifications.json"), R"({"events":)" + events + R"(,"unread":0})");

  EXPECT_EQ(api.post("/api/notifications/clear").body, R"({"ok":true})");
  EXPECT_EQ(api.get("/api/notifications").body, R"({"events":[],"unread":0})");
  EXPECT_EQ(korvel_test::read_text_file(dir / "notifications.json"), R"({"events":[],"unread":0})");

  // A file that cannot be written changes nothing in the answers.
  fs::remove(dir / "notifications.json");
  // A directory under the file's name makes the write fail.
  fs::create_directory(dir / "notifications.json");
  notify::push_event(*state->notifications, {7, "C", 1, 2, 300});
  for (const char* path : {"/api/notifications/read", "/api/notifications/clear"}) {
    auto answer = api.post(path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
  }
  // The clear has taken effect in memory although it could not be saved.
  EXPECT_EQ(api.get("/api/notifications").body, R"({"events":[],"unread":0})");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel_server
