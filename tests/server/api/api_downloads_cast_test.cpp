// Bodies and answers of the download and casting routes.
#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "server/api/cast.hpp"
#include "server/api/downloads.hpp"
#include "tests/server/api/api_body_cases.hpp"

namespace {

namespace json = korvel_core::json;
using namespace korvel_server::api;
using korvel_test::reads_as;
using korvel_test::refused_400;
using korvel_test::refused_422;

// Checks the download and casting routes at both ends: JSON bodies read into records, and records
// written out as JSON answers. The body tables go through check_bodies, which reads each body
// afresh and compares either the record or the status and rejection text, so no row depends on
// another. The answer tests build records in memory, put them in order with sort_for_listing and
// compare the written text exactly, key order included. The last test covers the replacement of
// the loopback address in URLs handed to a casting receiver.
StartDownload start(std::vector<EpisodeSpec> episodes) {
  // title_id and season keep their defaults, so a body without those keys compares equal only if
  // the reader leaves the same defaults in place.
  StartDownload body;
  body.source = "animego";
  body.title = "Фрирен";
  body.episodes = std::move(episodes);
  return body;
}

// Sets the id and leaves num, dub and quality at their defaults, which is what both the short
// array ["e2"] and the object {"id":"e2"} must read as.
EpisodeSpec spec(std::string id) {
  EpisodeSpec e;
  e.id = std::move(id);
  return e;
}

// A missing title_id or season takes its default, but an explicit null for title_id is refused. An
// episode array may stop after its id, while the outer array may not stop before episodes, which
// has no default: four elements give "invalid length 4".
TEST(ApiStartDownload, DefaultsAndRefusalsWithTheirPaths) {
  // Filled by position, so it relies on the declaration order source, title_id, title, season,
  // episodes. Two rows spell this record with object and array forms swapped between the body and
  // its episodes.
  StartDownload full{"animego", "frieren", "Фрирен", 1, {EpisodeSpec{"e1", 1, "AniLibria", 1080}, spec("e2")}};
  // The detail starts with the path to the bad value, counted from zero: a bad num in the second
  // episode is reported at episodes[1].num. 4294967296 is one above the largest u32 and is an
  // invalid value, while 1.0 is already refused for its type although it is whole. A surplus array
  // element gives 400 instead of 422.
  korvel_test::check_bodies<StartDownload>({
      reads_as(R"({"source":"animego","title":"Фрирен","episodes":[]})", start({})),
      reads_as(R"({"source":"animego","title":"Фрирен","episodes":[{"id":"e1"}],"poster":"https://p/x.jpg"})",
               start({spec("e1")})),
      reads_as(R"({"source":"animego","title_id":"frieren","title":"Фрирен","season":1,)"
               R"("episodes":[{"id":"e1","num":1,"dub":"AniLibria","quality":1080},["e2"]]})",
               full),
      reads_as(R"(["animego","frieren","Фрирен",1,[["e1",1,"AniLibria",1080],{"id":"e2"}]])", full),
      refused_422<StartDownload>(R"({"source":"animego","episodes":[]})", "missing field `title`"),
      refused_422<StartDownload>(R"({"source":"animego","title":"T"})", "missing field `episodes`"),
      refused_422<StartDownload>(R"({"source":"animego","title":"T","title_id":null,"episodes":[]})",
                                 "title_id: invalid type: null, expected a string"),
      refused_422<StartDownload>(R"({"source":"animego","title":"T","season":-1,"episodes":[]})",
                                 "season: invalid value: integer `-1`, expected u32"),
      refused_422<StartDownload>(R"({"source":"animego","title":"T","episodes":[{"id":"e1","num":1.0}]})",
                                 "episodes[0].num: invalid type: floating point `1.0`, expected u32"),
      refused_422<StartDownload>(R"({"source":"animego","title":"T","episodes":[{"id":"e1"},{"id":"e2","num":-1}]})",
                                 "episodes[1].num: invalid value: integer `-1`, expected u32"),
      refused_422<StartDownload>(R"({"source":"animego","title":"T","episodes":[{"id":"e1","num":4294967296}]})",
                                 "episodes[0].num: invalid value: integer `4294967296`, expected u32"),
      refused_422<StartDownload>(R"({"source":"a","title":"T","episodes":[{"id":"1"},{"id":"2"},{"num":3}]})",
                                 "episodes[2]: missing field `id`"),
      refused_422<StartDownload>(R"({"source":"a","title":"T","episodes":[{"id":"1","dub":null}]})",
                                 "episodes[0].dub: invalid type: null, expected a string"),
      refused_422<StartDownload>(R"({"source":"a","title":"T","episodes":[[]]})",
                                 "episodes[0]: invalid length 0, expected struct EpisodeSpec with 4 elements"),
      refused_422<StartDownload>(R"(["animego","frieren","Фрирен",1])",
                                 "invalid length 4, expected struct StartDownload with 5 elements"),
      refused_422<StartDownload>(R"({"source":"a","title":"T","episodes":{}})", "episodes: invalid type: map, expected a sequence"),
      refused_400<StartDownload>(R"(["a","","T",0,[],null])", "trailing characters"),
  });
}

// Derives the episode id and number from the record id, so record(3, ...) carries "e3" and 3 and
// each entry in the expected JSON can be traced to its record.
DownloadRecord record(std::uint64_t id, std::int64_t created_at) {
  DownloadRecord r;
  r.id = id;
  r.source = "animego";
  r.title_id = "frieren";
  r.title = "Фрирен";
  r.episode_id = "e" + std::to_string(id);
  r.episode_num = static_cast<std::uint32_t>(id);
  r.created_at = created_at;
  return r;
}

TEST(ApiDownloadAnswers, StartAndListAnswersWithTheirKeysSorted) {
  const std::uint64_t ids[] = {4, 5};
  EXPECT_EQ(json::to_json(start_answer(ids)), R"({"ids":[4,5],"ok":true})");
  // With no records the jobs key is still written, as an empty array.
  EXPECT_EQ(json::to_json(download_list_answer({})), R"({"jobs":[]})");

  // Given newest first, with records 2 and 1 sharing a creation time, so the sort has to use the
  // time and then the id to arrive at 1, 2, 3.
  std::vector<DownloadRecord> records{record(3, 1700000000500), record(2, 1700000000000), record(1, 1700000000000)};
  // Index 0 is record 3 only until the sort below moves it to the end, so its fields have to be
  // filled in before that call.
  records[0].state = DownloadState::failed;
  records[0].error = "нет видео";
  records[0].file_path = "/home/u/Videos/Фрирен - 03.mp4";
  records[0].segs_done = 7;
  records[0].segs_total = 120;
  // Larger than 32 bits can hold, so the size must stay a wider integer all the way into the JSON.
  records[0].size_bytes = 5000000000;
  records[0].dub = "AniLibria";
  records[0].quality = 1080;
  sort_for_listing(records);
  // Stops the test on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id, 1u);
  EXPECT_EQ(records[1].id, 2u);
  EXPECT_EQ(records[2].id, 3u);

  // subspan(1) skips record 1, so the answer holds records 2 and 3 in sorted order. Record 2 shows
  // that untouched fields are written as "queued", zeros and empty strings, not left out.
  EXPECT_EQ(json::to_json(download_list_answer(std::span(records).subspan(1))),
            R"({"jobs":[{"created_at":1700000000000,"dub":"","episode_id":"e2","episode_num":2,"error":"",)"
            R"("file_path":"","id":2,"quality":0,"segs_done":0,"segs_total":0,"size_bytes":0,"source":"animego",)"
            R"("state":"queued","title":"Фрирен","title_id":"frieren"},)"
            R"({"created_at":1700000000500,"dub":"AniLibria","episode_id":"e3","episode_num":3,"error":"нет видео",)"
            R"("file_path":"/home/u/Videos/Фрирен - 03.mp4","id":3,"quality":1080,"segs_done":7,"segs_total":120,)"
            R"("size_bytes":5000000000,"source":"animego","state":"failed","title":"Фрирен","title_id":"frieren"}]})");
}

// Times are compared as signed numbers: -3 (id 1), 0 (id 2), then the two records at 5, where the
// id puts 4 before 9. An unsigned comparison would move id 1 to the end.
TEST(ApiDownloadAnswers, OrderIsCreationTimeThenIdEvenAcrossNegativeTimes) {
  std::vector<DownloadRecord> records{record(9, 5), record(1, -3), record(4, 5), record(2, 0)};
  sort_for_listing(records);
  std::vector<std::uint64_t> order;
  for (const auto& r : records) order.push_back(r.id);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 4, 9}));
}

// The loop covers just the states listed here, so a state added to the enum needs its own row.
TEST(ApiDownloadAnswers, EveryStateHasItsText) {
  struct Row {
    DownloadState state;
    const char* text;
  };
  for (const Row& row : {Row{DownloadState::queued, "queued"}, Row{DownloadState::resolving, "resolving"},
                         Row{DownloadState::downloading, "downloading"}, Row{DownloadState::muxing, "muxing"},
                         Row{DownloadState::done, "done"}, Row{DownloadState::failed, "failed"}}) {
    EXPECT_EQ(json::enum_text(row.state), row.text);
    // enum_text gives the bare word; the quotes appear once the value is written as JSON.
    EXPECT_EQ(json::to_json(json::to_value(row.state)), std::string("\"") + row.text + "\"");
  }
}

// For ConnectBody a null name or port reads the same as a missing key, yet the array form must
// hold all three elements, with null for what is absent. 65535 is the largest port a u16 holds, so
// 65536 is refused.
TEST(ApiCastBodies, ConnectPlayAndControl) {
  korvel_test::check_bodies<ConnectBody>({
      reads_as(R"({"addr":"192.168.1.20"})", ConnectBody{"192.168.1.20", std::nullopt, std::nullopt}),
      reads_as(R"({"addr":"192.168.1.20","name":null,"port":65535})", ConnectBody{"192.168.1.20", std::nullopt, 65535}),
      reads_as(R"(["192.168.1.20",null,null])", ConnectBody{"192.168.1.20", std::nullopt, std::nullopt}),
      reads_as(R"(["192.168.1.20","Гостиная",50655])", ConnectBody{"192.168.1.20", "Гостиная", 50655}),
      refused_422<ConnectBody>(R"({"addr":"192.168.1.20","port":65536})", "port: invalid value: integer `65536`, expected u16"),
      refused_422<ConnectBody>(R"({"name":"TV"})", "missing field `addr`"),
      refused_422<ConnectBody>(R"(["192.168.1.20",null])", "invalid length 2, expected struct ConnectBody with 3 elements"),
  });

  // Stands for a body with nothing but a URL. Both the object and the one-element array must leave
  // the other four fields at their defaults.
  cast::PlayBody url_only;
  url_only.url = "http://127.0.0.1:10300/api/stream/4";
  cast::PlayBody full{"http://127.0.0.1:10300/api/stream/4", "Серия 2", {"http://127.0.0.1:10300/api/stream/4/subs/0"}, 30.0, true};
  // The whole number 30 is accepted for position and compares equal to 30.0, but hls takes neither
  // "true" nor 1. An error inside subs names the element, as in subs[0].
  korvel_test::check_bodies<cast::PlayBody>({
      reads_as(R"({"url":"http://127.0.0.1:10300/api/stream/4"})", url_only),
      reads_as(R"(["http://127.0.0.1:10300/api/stream/4"])", url_only),
      reads_as(R"({"url":"http://127.0.0.1:10300/api/stream/4","title":"Серия 2",)"
               R"("subs":["http://127.0.0.1:10300/api/stream/4/subs/0"],"position":30,"hls":true})",
               full),
      reads_as(R"(["http://127.0.0.1:10300/api/stream/4","Серия 2",["http://127.0.0.1:10300/api/stream/4/subs/0"],30,true])",
               full),
      refused_422<cast::PlayBody>(R"({"url":"u","hls":"true"})", R"(hls: invalid type: string "true", expected a boolean)"),
      refused_422<cast::PlayBody>(R"({"url":"u","hls":1})", "hls: invalid type: integer `1`, expected a boolean"),
      refused_422<cast::PlayBody>(R"({"url":"u","subs":[1]})", "subs[0]: invalid type: integer `1`, expected a string"),
      refused_422<cast::PlayBody>(R"({"url":"u","title":null})", "title: invalid type: null, expected a string"),
      refused_422<cast::PlayBody>("[]", "invalid length 0, expected struct PlayBody with 5 elements"),
      refused_400<cast::PlayBody>(R"(["u","",[],0,false,1])", "trailing characters"),
  });

  // Here the array may stop after action, unlike ConnectBody, and a null position equals a missing
  // one. Key names are case-sensitive: "Action" counts as an unknown key, so action is reported
  // missing.
  korvel_test::check_bodies<cast::ControlBody>({
      reads_as(R"({"action":"seek"})", cast::ControlBody{"seek", std::nullopt}),
      reads_as(R"({"action":"seek","position":12})", cast::ControlBody{"seek", 12.0}),
      reads_as(R"(["pause"])", cast::ControlBody{"pause", std::nullopt}),
      reads_as(R"(["seek",null])", cast::ControlBody{"seek", std::nullopt}),
      reads_as(R"(["seek",1.5])", cast::ControlBody{"seek", 1.5}),
      refused_422<cast::ControlBody>(R"({"Action":"stop"})", "missing field `action`"),
      refused_422<cast::ControlBody>(R"({"position":3})", "missing field `action`"),
      refused_422<cast::ControlBody>("[]", "invalid length 0, expected struct ControlBody with 2 elements"),
      refused_422<cast::ControlBody>(R"({"action":"seek","position":"3"})", R"(position: invalid type: string "3", expected f64)"),
  });
}

TEST(ApiCastAnswers, DevicesAndTheirList) {
  EXPECT_EQ(json::to_json(cast_device("192.168.1.5", "Гостиная", 50655)),
            R"({"addr":"192.168.1.5","name":"Гостиная","port":50655})");
  EXPECT_EQ(json::to_json(device_list_answer({})), R"({"devices":[]})");
  EXPECT_EQ(json::to_json(device_list_answer({cast_device("10.0.0.2", "A", 1), cast_device("10.0.0.1", "B", 2)})),
            R"({"devices":[{"addr":"10.0.0.2","name":"A","port":1},{"addr":"10.0.0.1","name":"B","port":2}]})");
}

TEST(ApiCastAnswers, SubtitleAddressesReachableFromTheReceiver) {
  // The third address holds the loopback text in both host and query, and both places are
  // replaced; the https address has none and passes through.
  const std::vector<std::string> subs{"http://127.0.0.1:10300/api/stream/4/subs/0", "https://cdn.example/ru.vtt",
                                      "http://127.0.0.1:10300/api/stream/4/subs/1?u=127.0.0.1"};
  EXPECT_EQ(cast_lan_url(subs, std::string("192.168.1.20")),
            (std::vector<std::string>{"http://192.168.1.20:10300/api/stream/4/subs/0", "https://cdn.example/ru.vtt",
                                      "http://192.168.1.20:10300/api/stream/4/subs/1?u=192.168.1.20"}));
  // Without a LAN address the list comes back unchanged.
  EXPECT_EQ(cast_lan_url(subs, std::nullopt), subs);
  EXPECT_TRUE(cast_lan_url({}, std::string("192.168.1.20")).empty());
  EXPECT_EQ(rewrite_loopback("127.0.0.1127.0.0.1", std::string("10.1.1.1")), "10.1.1.110.1.1.1");
  EXPECT_EQ(rewrite_loopback("http://127.0.0.2/", std::string("10.1.1.1")), "http://127.0.0.2/");
}

}  // namespace
