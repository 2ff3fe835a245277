/*
 * Tests the exchange between the local library and the user's remote list, in both directions,
 * over real HTTP to a local fixture server. An import pulls the list, turns its records into
 * entries and writes them to an in-memory database; an export reads the user's id and the list,
 * compares them with the library and sends the differences. The fixture ties the client, database,
 * debug log, clock and pause hook together, and tests judge a run by its counts, the rows left,
 * the requests received and the events logged. Responses must be registered on the server before
 * the coroutine is run.
 */
#include "server/library/sync.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "parser/net/http_client.hpp"
#include "server/library/library_testing.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_server::sync {
namespace {

using namespace std::chrono_literals;
using api::ImportMode;
using api::ImportResult;
using korvel_parser::config::AppConfig;
using korvel_test::FixtureRequest;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;

// Used as the clock of both the library and the sync code, so stamps can be compared exactly, and
// "older" or "newer" entries are written as offsets from it.
constexpr std::int64_t now = 1'750'000'000;

// Drives one coroutine to its end on an io_context of its own, so a test can call it like a plain
// function. An exception from the coroutine is rethrown in the completion handler, leaves through
// io.run() and reaches the test before out is read.
template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr failure, T value) {
    if (failure) std::rethrow_exception(failure);
    out.emplace(std::move(value));
  });
  io.run();
  return std::move(*out);
}

// One element of the user's list as the service sends it.
std::string record(std::uint64_t record_id, std::uint64_t title_id, std::string_view status, std::uint32_t score = 0) {
  // Doubled braces are fmt's escape for a single one. The title id fills five places: the anime
  // id, both names and both image addresses, so record(501, 1, "watching", 8) gives record 501 for
  // title 1, "Name 1" and "/p1.jpg". The record id and the title id are kept apart because updates
  // address the first and the library is keyed by the second.
  return fmt::format(
      R"({{"id":{},"status":"{}","score":{},"anime":{{"id":{},"name":"Name {}","russian":"Название {}",)"
      R"("image":{{"preview":"https://img.test/p{}.jpg","original":"https://img.test/o{}.jpg"}},)"
      R"("kind":"tv","episodes":24,"episodes_aired":10,"aired_on":"2021-04-02"}}}})",
      record_id, status, score, title_id, title_id, title_id, title_id, title_id);
}

// Puts a comma before each item but the first; an empty vector gives "[]".
std::string array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

// added_at is fixed at 100 and updated_at is chosen by the caller, because the latter decides who
// wins a merge and the order of the library. A status of nullopt makes an entry that is in the
// library without being on any list.
Entry local(std::uint64_t id, std::optional<std::string> status, std::int64_t updated_at) {
  Entry e;
  e.id = id;
  e.title = fmt::format("Local {}", id);
  e.status = std::move(status);
  e.added_at = 100;
  e.updated_at = updated_at;
  return e;
}

Entry favourite(std::uint64_t id, std::int64_t updated_at) {
  Entry e = local(id, std::nullopt, updated_at);
  e.favorite = true;
  return e;
}

// The catalogue service played by one fixture server, standing for every mirror.
class Sync : public ::testing::Test {
 protected:
  // The server member is already running at this point, as its address is needed to build the
  // client. The fixture server is the client's only address, so no request goes to the real
  // service.
  void SetUp() override {
    auto opened = library::open_in_memory();
    ASSERT_TRUE(opened);
    db_.emplace(*opened);
    library::testing::set_clock(*db_, [] { return now; });
    auto http = korvel_parser::HttpClient::create(korvel_parser::HttpOptions::defaults());
    ASSERT_TRUE(http);
    client_ = std::make_shared<korvel_parser::ShikimoriClient>(*http, std::vector<std::string>{service_.base_url()},
                                                               2000ms);
  }

  SyncParts parts() {
    SyncParts p{client_, *db_, debug_, nullptr, {}, {}};
    // Stands in for the real wait: it notes how many requests the server had received and how long
    // the pause would be, then returns at once. The lambdas hold a pointer to the fixture, so the
    // parts must not outlive the test.
    p.pause = [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      pauses_.push_back({service_.requests().size(), d});
      co_return;
    };
    p.unix_now = [] { return now; };
    return p;
  }

  // The path holds the nickname percent-encoded as UTF-8: the space is %20 and Я is %D0%AF. The
  // route is registered without a query, though the requests carry one, and calling this again
  // replaces the earlier answer.
  void serve_list(const std::vector<std::string>& records) {
    service_.on("GET", "/api/v1/users/nick%20%D0%AF/userlists", FixtureResponse::json(array(records)));
  }

  // A failed ASSERT returns from this helper alone; the calling test goes on with the library as
  // it is.
  void store(std::vector<Entry> entries) { ASSERT_TRUE(library::import_entries(*db_, entries, false)); }
  std::vector<Entry> table() { return library::list_entries(*db_).value(); }
  // Collects the payloals of one event type in log order, leaving out everything else the client
  // and the sync code have logged.
  std::vector<std::string> events(std::string_view type) {
    std::vector<std::string> out;
    for (const auto& e : debug_.snapshot())
      if (e.event_type == type) out.push_back(e.payload);
    return out;
  }

  // after_requests ties a pause to its place in the traffic: 3 means that it came once the server
  // had seen three requests.
  struct Pause {
    std::size_t after_requests;
    std::chrono::milliseconds length;
    bool operator==(const Pause&) const = default;
  };

  // Declared first and so destroyed last, after the client that talks to it.
  FixtureServer service_;
  std::optional<library::LibraryDb> db_;
  std::shared_ptr<korvel_parser::ShikimoriClient> client_;
  korvel_parser::debug::DebugLog debug_;
  std::vector<Pause> pauses_;
  // The nickname has a space and a Cyrillic letter so that each request path also tests the
  // encoding.
  const Credentials credentials_{"secret-token", "nick Я"};
};

TEST(SyncCredentials, BothTrimmedAndPresent) {
  struct Case {
    std::optional<std::string> token, user;
    std::optional<Credentials> want;
  };
  // A case without a wanted value must be refused. Only the ends are trimmed, so the space inside
  // "nick name" stays, and a value made of blanks alone counts as absent.
  const Case cases[] = {
      {"tok", "nick", Credentials{"tok", "nick"}},
      {"  tok\t", "\n nick name ", Credentials{"tok", "nick name"}},
      {std::nullopt, "nick", std::nullopt},
      {"tok", std::nullopt, std::nullopt},
      {"", "nick", std::nullopt},
      {"tok", " \t\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.shikimori_token = c.token;
    config.shikimori_user = c.user;
    auto got = credentials_from(config);
    if (c.want) {
      // Reading c.token here is allowed because each case with a wanted value also has a token.
      ASSERT_TRUE(got) << *c.token;
      EXPECT_EQ(got->token, c.want->token);
      EXPECT_EQ(got->user, c.want->user);
    } else {
      ASSERT_FALSE(got);
      // One message covers both fields, whichever of them is absent.
      EXPECT_EQ(got.error().full(), "токен и ник Shikimori не заданы в настройках");
    }
  }
}

TEST(SyncEntry, MadeFromTheTitleAndTheUsersOwnScore) {
  korvel_parser::shikimori::UserListEntry remote;
  remote.id = 900;
  remote.status = "watching";
  remote.anime.id = 42;
  remote.anime.name = "Name";
  remote.anime.russian = "Имя";
  remote.anime.title = "Имя";
  remote.anime.poster = "p";
  remote.anime.poster_full = "f";
  remote.anime.kind = "movie";
  remote.anime.year = 2001;
  remote.anime.score = 7.5f;  // the catalogue's rating is not the user's
  remote.anime.episodes = 3;
  remote.anime.episodes_aired = 2;
  // The entry takes the title's id, 42, and not the list record's 900. The score is empty although
  // the catalogue rates the title 7.5, and both stamps come from the time passed in.
  Entry want{42, "Имя", "Name", "p", "f", "movie", 2001, std::nullopt, 3, 2, "watching", false, false, now, now};
  EXPECT_EQ(entry_from_remote(remote, now), want);
  // The user's whole-number score becomes a floating-point one in the entry.
  remote.score = 8;
  want.score = 8.0;
  EXPECT_EQ(entry_from_remote(remote, now), want);
}

TEST_F(Sync, ImportTakesTheFourStatusesAndKeepsLocalFlags) {
  // Stamped 50, long before now, so the incoming record wins. The flags and the added_at of 40 are
  // set to values that a plain overwrite would lose.
  Entry older = local(2, "planned", 50);
  older.liked = true;
  older.favorite = true;
  older.added_at = 40;
  // Stamped ten past the time of the import, so the local entry wins over record 503.
  Entry newer = local(3, "dropped", now + 10);
  store({older, newer});
  serve_list({record(501, 1, "watching", 8), record(502, 2, "completed"), record(503, 3, "completed"),
              record(504, 4, "rewatching"), record(505, 5, "on_hold")});
  const SyncParts p = parts();
  auto pulled = run(import_list(p, credentials_, ImportMode::merge));
  ASSERT_TRUE(pulled) << pulled.error().full();
  // Two records of other statuses and the one older than the library are skipped.
  EXPECT_EQ(*pulled, (PullResult{5, ImportResult{1, 1, 3, 0}}));
  EXPECT_EQ(events("sync.pull"), std::vector<std::string>{"shikimori: 5 remote, +1 ~1 =3 x0"});

  auto rows = table();
  // Titles 4 and 5 were not stored at all, so the rows are the new title 1 and the two that were
  // there before.
  ASSERT_EQ(rows.size(), 3u);
  Entry first = library::get_entry(*db_, 1).value().value();
  // The year 2021 is taken from the aired_on date, and both stamps are the fixed clock.
  EXPECT_EQ(first, (Entry{1, "Название 1", "Name 1", "https://img.test/p1.jpg", "https://img.test/o1.jpg", "tv", 2021,
                          8.0, 24, 10, "watching", false, false, now, now}));
  // Overwritten whole from the list, but for its first added_at and the flags that exist only here.
  Entry second = library::get_entry(*db_, 2).value().value();
  EXPECT_EQ(second.title, "Название 2");
  EXPECT_EQ(second.status, "completed");
  // The record was built with a score of 0, which the list uses for "not rated", so it must not be
  // stored as a rating of zero.
  EXPECT_EQ(second.score, std::nullopt);
  EXPECT_EQ(second.episodes_aired, 10u);
  EXPECT_TRUE(second.liked);
  EXPECT_TRUE(second.favorite);
  EXPECT_EQ(second.added_at, 40);
  EXPECT_EQ(library::get_entry(*db_, 3).value().value(), newer);

  // Only the page requests, each with the token in the header alone.
  auto requests = service_.requests();
  // Five records do not fill a page of 100, so no second page is requested.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/users/nick%20%D0%AF/userlists?lim=100&page=1");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer secret-token");
  for (const auto& e : debug_.snapshot()) EXPECT_EQ(e.payload.find("secret-token"), std::string::npos) << e.payload;
}

TEST_F(Sync, ReplaceEmptiesTheLibraryFirst) {
  // Title 7 is absent from the list and must vanish. Title 8 is stamped later than the import and
  // would win a merge, but here it must give way.
  store({favourite(7, 50), local(8, "planned", now + 100)});
  serve_list({record(501, 1, "watching"), record(502, 8, "completed")});
  const SyncParts p = parts();
  auto pulled = run(import_list(p, credentials_, ImportMode::replace));
  ASSERT_TRUE(pulled) << pulled.error().full();
  // Title 8 counts as added, not updated, because the old rows are gone by the time the list is
  // written.
  EXPECT_EQ(*pulled, (PullResult{2, ImportResult{2, 0, 0, 0}}));
  auto rows = table();
  ASSERT_EQ(rows.size(), 2u);
  // Both rows carry the same stamp, so this also fixes the order of a tie.
  EXPECT_EQ(rows[0].id, 8u);
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_FALSE(rows[0].favorite);
  EXPECT_EQ(rows[1].id, 1u);
}

TEST_F(Sync, FailedImportLeavesTheLibraryAsItWas) {
  store({local(1, "planned", 50), local(2, "watching", 60)});
  const auto before = table();
  struct Case {
    const char* name;
    // Chooses where the failure happens: in the request for the list, or in the database while the
    // pulled entries are being written.
    bool list_fails;
    ImportMode mode;
    std::string detail_prefix;
  };
  const Case cases[] = {
      {"pull, merge", true, ImportMode::merge, "pull shikimori userlists: shikimori auth request failed ("},
      {"database, merge", false, ImportMode::merge, "library import: disk gone"},
      {"database, replace", false, ImportMode::replace, "library import: disk gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.list_fails) {
      service_.on("GET", "/api/v1/users/nick%20%D0%AF/userlists", FixtureResponse::with_status(500, "{}"));
    } else {
      serve_list({record(501, 1, "watching"), record(502, 3, "completed"), record(503, 4, "completed")});
      // Indexes start at 0, so the fault strikes at the third entry, after two have been handled.
      // Those must be undone, and in replace mode the emptied rows must come back as well.
      library::testing::set_import_fault(*db_, [](library::testing::ImportStep, std::size_t index) {
        return index == 2 ? korvel_core::Status(korvel_core::fail("disk gone")) : korvel_core::Status();
      });
    }
    const SyncParts p = parts();
    auto pulled = run(import_list(p, credentials_, c.mode));
    ASSERT_FALSE(pulled);
    EXPECT_TRUE(pulled.error().full().starts_with(c.detail_prefix)) << pulled.error().full();
    EXPECT_EQ(table(), before);
    // The hook stays on the database until it is cleared.
    library::testing::set_import_fault(*db_, {});
  }
  // The summary event is logged for a finished import only, so three failed ones leave none.
  EXPECT_TRUE(events("sync.pull").empty());
}

TEST_F(Sync, ExportWritesOnlyWhatDiffersAndPausesAfterEachWrite) {
  // In library order: the most recently updated first.
  store({
      local(10, "watching", 900),   // not on the list: created
      local(11, "completed", 800),  // listed as watching: changed
      local(12, "planned", 700),    // listed the same: skipped
      local(13, "dropped", 600),    // listed under a status the library lacks: changed
      favourite(14, 500),           // no status: passed over
      local(15, "watching", 400),   // not on the list, and the service refuses it
  });
  // The id 77 is what each creating request must carry as its target_id; the nickname is not
  // accepted there by this test.
  service_.on("GET", "/api/v1/users/nick%20%D0%AF", FixtureResponse::json(R"({"id":77,"nickname":"nick Я"})"));
  serve_list({record(511, 11, "watching"), record(512, 12, "planned"), record(513, 13, "on_hold"),
              record(514, 14, "watching"), record(599, 11, "watching")});
  service_.on("PUT", "/api/v1/userlists/*", FixtureResponse::json("{}"));
  // The body is form-encoded, so the closing bracket of user_list[anime_id] is searched for as
  // %5D. Title 15 gets a 409 and every other title succeeds.
  service_.on("POST", "/api/v1/userlists", [](const FixtureRequest& r) {
    if (r.body.find("anime_id%5D=15") != std::string::npos)
      return FixtureResponse::with_status(409, R"({"errors":["already there"]})");
    return FixtureResponse::json(R"({"id":1})");
  });

  const SyncParts p = parts();

  auto pushed = run(export_list(p, credentials_));
  ASSERT_TRUE(pushed) << pushed.error().full();
  // One created (10), two changed (11 and 13), one the same (12) and one failed (15); title 14 is
  // in none of the counts. A refused write is counted and the export still ends as a success.
  EXPECT_EQ(*pushed, (SyncResult{1, 2, 1, 1}));

  auto requests = service_.requests();
  std::vector<std::string> seen;
  for (const auto& r : requests) {
    seen.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    EXPECT_EQ(r.header("authorization"), "Bearer secret-token");
  }
  // The whole traffic is compared in order: first the two reads, then one write per differing
  // title in library order. A change goes to the record's id and sends the status alone, while a
  // new record also names the user and the title.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /api/v1/users/nick%20%D0%AF",
                      "GET /api/v1/users/nick%20%D0%AF/userlists?lim=100&page=1",
                      "POST /api/v1/userlists user_list%5Btarget_id%5D=77&user_list%5Btarget_type%5D=User&"
                      "user_list%5Banime_id%5D=10&user_list%5Bstatus%5D=watching",
                      // The later record of the same title is the one that counts.
                      "PUT /api/v1/userlists/599 user_list%5Bstatus%5D=completed",
                      "PUT /api/v1/userlists/513 user_list%5Bstatus%5D=dropped",
                      "POST /api/v1/userlists user_list%5Btarget_id%5D=77&user_list%5Btarget_type%5D=User&"
                      "user_list%5Banime_id%5D=15&user_list%5Bstatus%5D=watching",
                  }));
  EXPECT_EQ(requests[2].header("content-type"), "application/x-www-form-urlencoded");
  // 300 ms after each of the three writes that went through, none after the refused one.
  EXPECT_EQ(pauses_, (std::vector<Pause>{{3, 300ms}, {4, 300ms}, {5, 300ms}}));

  auto failures = events("sync.fail");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("post 15: shikimori auth request failed (")) << failures[0];
  // The service's own explanation is kept in the log beside the status, so a refusal can be
  // understood from the event.
  EXPECT_NE(failures[0].find(R"(409 Conflict ["already there"])"), std::string::npos) << failures[0];
  EXPECT_EQ(events("sync.push"), std::vector<std::string>{"shikimori: +1 ~2 =1 x1"});
  for (const auto& e : debug_.snapshot()) EXPECT_EQ(e.payload.find("secret-token"), std::string::npos) << e.payload;
}

TEST_F(Sync, ExportNeedsTheUsersId) {
  store({local(10, "watching", 900)});
  // No id at all, a negative one, a fractional one, and a body that is not an object: each must
  // end in the same error, before any write.
  const char* answers[] = {R"({"nickname":"x"})", R"({"id":-4})", R"({"id":7.5})", R"([1])"};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    service_.on("GET", "/api/v1/users/nick%20%D0%AF", FixtureResponse::json(answer));
    const SyncParts p = parts();
    auto pushed = run(export_list(p, credentials_));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().full(), "shikimori user: user `nick Я`: no id in response");
  }
  // A list that cannot be pulled ends the export before anything is written.
  service_.on("GET", "/api/v1/users/nick%20%D0%AF", FixtureResponse::json(R"({"id":77})"));
  service_.on("GET", "/api/v1/users/nick%20%D0%AF/userlists", FixtureResponse::with_status(503));
  const SyncParts p = parts();
  auto pushed = run(export_list(p, credentials_));
  ASSERT_FALSE(pushed);
  EXPECT_TRUE(pushed.error().full().starts_with("pull shikimori userlists: shikimori auth request failed"))
      << pushed.error().full();
  // Title 10 is not on any list, so an export that went on would have sent its creating POST to
  // this path.
  EXPECT_EQ(service_.requests_to("/api/v1/userlists").size(), 0u);
  EXPECT_TRUE(events("sync.push").empty());
}

}  // namespace
}  // namespace korvel_server::sync
