/*
 * Pins the JSON forms of the library and notification records: the exact text written, the texts
 * accepted, and the path, message and kind of each refusal. Most checks go through two helpers,
 * one that reads a text which must parse and one that runs a table of texts which must not. A
 * fully filled entry and its two expected spellings are shared by the entry, export and import
 * tests. Expected texts are compared byte for byte, so renaming or reordering a member of a record
 * breaks them.
 */
#include "server/api/library_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "server/api/notify_records.hpp"

namespace korvel_server::api {
namespace {

namespace json = korvel_core::json;
using json::ReadKind;

// Short names keep the refusal tables below to about one row per case.
constexpr ReadKind syntax = ReadKind::syntax;
constexpr ReadKind data = ReadKind::data;

// A refused text: the failing member's path ("." for none), the message, and its kind, which
// decides between the answers 400 and 422.
struct Refusal {
  std::string text;
  std::string path;
  std::string message;
  ReadKind kind;
};

// A text that parses after all ends the helper at that row, because there is no error to inspect,
// and the rows after it are not run. A wrong path, message or kind lets the loop go on.
template <class T>
void expect_refused(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    auto got = json::from_json<T>(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().path_text(), c.path) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
    EXPECT_EQ(got.error().kind, c.kind) << c.text;
  }
}

// A failed parse is recorded with the text and the error detail, and a default record is returned
// so that the caller's comparisons still run. T therefore needs a default constructor.
template <class T>
T read(const std::string& text) {
  auto got = json::from_json<T>(text);
  EXPECT_TRUE(got) << text << ": " << (got ? "" : got.error().detail());
  return got.value_or(T{});
}

// Nearly every member differs from its default, so one that is dropped or swapped on the way
// through JSON shows in the comparison.
Entry sample() {
  Entry e;
  e.id = 5114;
  e.title = "Стальной алхимик";
  e.name = "Fullmetal Alchemist: Brotherhood";
  e.poster = "/p.jpg";
  e.poster_full = "https://img/p.jpg";
  e.kind = "tv";
  e.year = 2009;
  e.score = 9.1;
  e.episodes = 64;
  e.episodes_aired = 64;
  e.status = "completed";
  e.liked = true;
  e.favorite = false;
  e.added_at = 1700000000;
  e.updated_at = 1700000100;
  return e;
}

// This follows the order in which the record declares its members. The array form of an entry
// relies on the same order.
const std::string sample_declared =
    R"({"id":5114,"title":"Стальной алхимик","name":"Fullmetal Alchemist: Brotherhood","poster":"/p.jpg",)"
    R"("poster_full":"https://img/p.jpg","kind":"tv","year":2009,"score":9.1,"episodes":64,"episodes_aired":64,)"
    R"("status":"completed","liked":true,"favorite":false,"added_at":1700000000,"updated_at":1700000100})";

// The same members and values with the keys in alphabetical order, which is what passing through a
// JSON value produces.
const std::string sample_sorted =
    R"({"added_at":1700000000,"episodes":64,"episodes_aired":64,"favorite":false,"id":5114,"kind":"tv",)"
    R"("liked":true,"name":"Fullmetal Alchemist: Brotherhood","poster":"/p.jpg","poster_full":"https://img/p.jpg",)"
    R"("score":9.1,"status":"completed","title":"Стальной алхимик","updated_at":1700000100,"year":2009})";

TEST(LibraryRecords, EntryHasTwoKeyOrders) {
  // The export file keeps declaration order; the list and save answers are values, keys sorted.
  EXPECT_EQ(json::to_json(sample()), sample_declared);
  // Going through to_value first is what sorts the keys; writing the record directly keeps the
  // declared order.
  EXPECT_EQ(json::to_json(json::to_value(sample())), sample_sorted);
  EXPECT_EQ(read<Entry>(sample_declared), sample());
  EXPECT_EQ(read<Entry>(sample_sorted), sample());

  // Absent optionals are written as null instead of being left out, while plain strings and
  // numbers appear as empty text and 0.
  Entry bare;
  bare.id = 1;
  bare.score = std::numeric_limits<double>::quiet_NaN();  // not finite: null, like an absent one
  const std::string nulls =
      R"({"id":1,"title":"","name":"","poster":"","poster_full":"","kind":null,"year":null,"score":null,)"
      R"("episodes":0,"episodes_aired":0,"status":null,"liked":false,"favorite":false,"added_at":0,"updated_at":0})";
  EXPECT_EQ(json::to_json(bare), nulls);
  // From here the score is truly absent. The text stays the same, and the read-back comparison
  // needs it, since null reads as absent and NaN does not equal itself.
  bare.score.reset();
  EXPECT_EQ(json::to_json(bare), nulls);
  EXPECT_EQ(json::to_json(json::to_value(bare)),
            R"({"added_at":0,"episodes":0,"episodes_aired":0,"favorite":false,"id":1,"kind":null,"liked":false,)"
            R"("name":"","poster":"","poster_full":"","score":null,"status":null,"title":"","updated_at":0,"year":null})");
  EXPECT_EQ(read<Entry>(nulls), bare);
}

TEST(LibraryRecords, EntryReading) {
  struct Case {
    std::string text;
    Entry want;
  };
  // Shared by two cases: the array form with two of its fifteen elements, and an object with its
  // keys in another order plus an unknown member.
  Entry short_array;
  short_array.id = 7;
  short_array.title = "t";
  Entry negative_year;
  negative_year.year = -5;
  Entry whole_score;
  whole_score.score = 8.0;
  // Reading takes any string as a status. The check against the known ones happens when an entry
  // is saved or imported.
  Entry any_status;
  any_status.status = "on-hold";
  // The largest id and episode count and the smallest time must survive exactly, which they would
  // not if numbers passed through a double.
  Entry top;
  top.id = std::numeric_limits<std::uint64_t>::max();
  top.episodes = std::numeric_limits<std::uint32_t>::max();
  top.added_at = std::numeric_limits<std::int64_t>::min();
  // The last case cuts the closing brace off the full text and appends an unknown member, which
  // must be ignored even after a complete entry.
  const Case cases[] = {
      {"{}", Entry{}},  // every member may be missing
      {"[]", Entry{}},
      {R"([7,"t"])", short_array},  // missing trailing elements take their defaults
      {R"({"title":"t","id":7,"unknown":{"deep":[1,2]}})", short_array},
      {R"({"year":-5})", negative_year},
      {R"({"score":8})", whole_score},
      {R"({"status":"on-hold"})", any_status},
      {R"({"kind":null,"year":null,"score":null,"status":null})", Entry{}},
      {R"({"id":18446744073709551615,"episodes":4294967295,"added_at":-9223372036854775808})", top},
      {sample_declared.substr(0, sample_declared.size() - 1) + R"(,"extra":true})", sample()},
  };
  for (const auto& c : cases) EXPECT_EQ(read<Entry>(c.text), c.want) << c.text;
  EXPECT_NE(json::to_json(negative_year).find(R"("year":-5,)"), std::string::npos);
  // A score read from the whole number 8 is written back with a fraction, so it stays a floating
  // point number in the file.
  EXPECT_NE(json::to_json(whole_score).find(R"("score":8.0)"), std::string::npos);

  // Range and type errors name the member, while a duplicate key is reported for the whole object,
  // with the path ".". The array in the last row has sixteen elements for fifteen members, and the
  // surplus one counts as a syntax error.
  expect_refused<Entry>({
      {R"({"year":3000000000})", "year", "invalid value: integer `3000000000`, expected i32", data},
      {R"({"id":-1})", "id", "invalid value: integer `-1`, expected u64", data},
      {R"({"episodes":4294967296})", "episodes", "invalid value: integer `4294967296`, expected u32", data},
      {R"({"episodes_aired":1.5})", "episodes_aired", "invalid type: floating point `1.5`, expected u32", data},
      {R"({"liked":1})", "liked", "invalid type: integer `1`, expected a boolean", data},
      {R"({"title":null})", "title", "invalid type: null, expected a string", data},
      {R"({"status":5})", "status", "invalid type: integer `5`, expected a string", data},
      {R"({"id":1,"id":2})", ".", "duplicate field `id`", data},
      {R"("entry")", ".", R"(invalid type: string "entry", expected struct Entry)", data},
      {"null", ".", "invalid type: null, expected struct Entry", data},
      {"[1,\"\",\"\",\"\",\"\",null,null,null,0,0,null,false,false,0,0,0]", ".", "trailing characters", syntax},
  });
}

TEST(LibraryRecords, ExportFileAndResults) {
  Entry second = sample();
  second.id = 1;
  // The members are version, export time and entries, in that order. The second entry differs in
  // its id alone, so the order of the list can be told from the text.
  Export file{1, 1700000200, {sample(), second}};
  const std::string text = json::to_json(file);
  EXPECT_EQ(text, R"({"version":1,"exported_at":1700000200,"entries":[)" + sample_declared + "," +
                      json::to_json(second) + "]}");
  EXPECT_EQ(json::to_json(Export{}), R"({"version":1,"exported_at":0,"entries":[]})");

  // Four different counts make a swap of any two visible in both key orders.
  ImportResult result{1, 2, 3, 4};
  EXPECT_EQ(json::to_json(result), R"({"added":1,"updated":2,"skipped":3,"invalid":4})");
  EXPECT_EQ(json::to_json(json::to_value(result)), R"({"added":1,"invalid":4,"skipped":3,"updated":2})");
}

TEST(LibraryRecords, ImportBodyIsAnExportFileWithAMode) {
  Export file{1, 1700000200, {sample()}};
  const std::string exported = json::to_json(file);

  // The export file unchanged imports in merge mode.
  ImportBody unchanged = read<ImportBody>(exported);
  EXPECT_EQ(unchanged.mode, ImportMode::merge);
  EXPECT_EQ(unchanged.file, file);

  // Dropping the opening brace of the exported text lets the mode be placed first. The check after
  // it appends the mode at the end instead, as the position must not matter.
  ImportBody replace = read<ImportBody>(R"({"mode":"replace",)" + exported.substr(1));
  EXPECT_EQ(replace.mode, ImportMode::replace);
  EXPECT_EQ(replace.file, file);
  EXPECT_EQ(read<ImportBody>(exported.substr(0, exported.size() - 1) + R"(,"mode":"replace"})").mode,
            ImportMode::replace);

  struct Case {
    std::string text;
    ImportBody want;
  };
  // A missing version reads as 1 and a missing time as 0, but entries are required. Other version
  // numbers pass at this level. The mode may also be spelled as an object whose single key is the
  // variant, with null as its value.
  const Case cases[] = {
      {R"({"entries":[]})", {ImportMode::merge, {1, 0, {}}}},
      {R"({"version":7,"entries":[]})", {ImportMode::merge, {7, 0, {}}}},
      {R"({"version":5,"exported_at":-3,"entries":[{}],"mode":"merge"})", {ImportMode::merge, {5, -3, {Entry{}}}}},
      {R"({"entries":[],"app":"korvel","extra":[{"x":null}],"mode":"replace"})", {ImportMode::replace, {1, 0, {}}}},
      {R"({"mode":{"replace":null},"entries":[]})", {ImportMode::replace, {1, 0, {}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read<ImportBody>(c.text), c.want) << c.text;

  // A failure of the flattened part names no member: it is found once the object has closed.
  expect_refused<ImportBody>({
      {R"({"mode":"merge"})", ".", "missing field `entries`", data},
      {R"({"entries":null})", ".", "invalid type: null, expected a sequence", data},
      {R"({"mode":"Replace","entries":[]})", "mode", "unknown variant `Replace`, expected `merge` or `replace`", data},
      {R"({"mode":3,"entries":[]})", "mode", "expected value", syntax},
      {R"({"mode":"merge","mode":"merge","entries":[]})", ".", "duplicate field `mode`", data},
      {R"({"entries":[],"entries":[]})", ".", "duplicate field `entries`", data},
      {R"({"entries":[{"liked":1}]})", ".", "invalid type: integer `1`, expected a boolean", data},
      {R"({"entries":[{"id":1,"id":1}]})", ".", "duplicate field `id`", data},
      {R"({"version":-1,"entries":[]})", ".", "invalid value: integer `-1`, expected u32", data},
      {"[]", ".", "invalid type: sequence, expected struct ImportBody", data},
      {R"(["merge",1,0,[]])", ".", "invalid type: sequence, expected struct ImportBody", data},
      {R"({"entries":[1,]})", "entries", "trailing comma", syntax},
  });
}

TEST(LibraryRecords, ShikimoriImportBody) {
  // Without a mode the import merges. Unlike the library import body, this one also accepts an
  // array, with the mode as its first element.
  const std::pair<const char*, ImportMode> cases[] = {
      {"{}", ImportMode::merge},           {"[]", ImportMode::merge},
      {R"({"x":1})", ImportMode::merge},   {R"(["replace"])", ImportMode::replace},
      {R"({"mode":"replace"})", ImportMode::replace},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(read<ShikimoriImportBody>(text).mode, mode) << text;
  expect_refused<ShikimoriImportBody>({
      {R"({"mode":"merge","mode":"merge"})", ".", "duplicate field `mode`", data},
      {R"({"mode":"all"})", "mode", "unknown variant `all`, expected `merge` or `replace`", data},
      {R"(["merge","x"])", ".", "trailing characters", syntax},
  });
}

TEST(NotifyRecords, InboxFileForms) {
  // An event holds id, title, from, to and at, in that order; the number after the list is the
  // unread count.
  Inbox inbox{{{57, "Фрирен", 11, 12, 1700000300}, {1, "t", 0, 1, 5}}, 2};
  const std::string text =
      R"({"events":[{"id":57,"title":"Фрирен","from":11,"to":12,"at":1700000300},)"
      R"({"id":1,"title":"t","from":0,"to":1,"at":5}],"unread":2})";
  EXPECT_EQ(json::to_json(inbox), text);
  EXPECT_EQ(read<Inbox>(text), inbox);
  // The same inbox written as nested arrays, where position replaces the member names.
  EXPECT_EQ(read<Inbox>(R"([[[57,"Фрирен",11,12,1700000300],[1,"t",0,1,5]],2])"), inbox);
  EXPECT_EQ(read<Inbox>(" \t\r\n" + text + "\n\r\t "), inbox);
  // An unread count of 3 beside an empty list is accepted, as reading does not compare the two.
  EXPECT_EQ(read<Inbox>(R"({"events":[],"unread":3,"other":null})"), (Inbox{{}, 3}));

  // Unlike an entry, these records have no optional members, so a missing key or a short array is
  // refused. Errors inside the list carry the index, as in events[0], whereas the import body
  // reports such errors without a path.
  expect_refused<Inbox>({
      {R"({"events":[{"id":1,"title":"t","from":0,"to":1}],"unread":1})", "events[0]", "missing field `at`", data},
      {text + " {}", ".", "trailing characters", syntax},
      {text + text, ".", "trailing characters", syntax},
      {R"({"events":[]})", ".", "missing field `unread`", data},
      {"[[]]", ".", "invalid length 1, expected struct Inbox with 2 elements", data},
      {R"({"events":[[1,"t"]],"unread":0})", "events[0]",
       "invalid length 2, expected struct EpisodeEvent with 5 elements", data},
      {"5", ".", "invalid type: integer `5`, expected struct Inbox", data},
      {R"({"events":["x"],"unread":0})", "events[0]", R"(invalid type: string "x", expected struct EpisodeEvent)",
       data},
  });
}

}  // namespace
}  // namespace korvel_server::api
