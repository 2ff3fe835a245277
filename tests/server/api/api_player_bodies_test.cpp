// Bodies of the player, window, media-session, Discord and debug routes as the body reader takes
// or refuses them, and the capabilities answer of the player.
#include <gtest/gtest.h>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "server/api/debug.hpp"
#include "server/api/discord.hpp"
#include "server/api/media.hpp"
#include "server/api/player.hpp"
#include "server/api/window.hpp"
#include "tests/server/api/api_body_cases.hpp"

namespace {

namespace json = korvel_core::json;
using namespace korvel_server::api;
using korvel_test::reads_as;
using korvel_test::refused_400;
using korvel_test::refused_422;

// Pins how the player, window, media-session, Discord and debug bodies are read, and what the
// player's capabilities answer looks like. Each body type has a table run through check_bodies,
// with rows for the object form, the array form and the refusals. The types differ in how short an
// array may be and where null is accepted, so each table spells out its own limits. The remaining
// checks call the answer builders directly and compare their JSON text or single values.
TEST(ApiDebugMode, ObjectArrayAndTheReadersRules) {
  // Well-formed JSON of the wrong shape gives 422 and broken JSON gives 400, but a surplus array
  // element also counts as 400 "trailing characters". Unknown keys are skipped yet still parsed,
  // so the body cut off inside "extra" is refused. That row has an empty detail, so its check ends
  // at the fixed text. White space after the body is accepted, other text is not.
  korvel_test::check_bodies<DebugMode>({
      reads_as(R"({"on":true})", DebugMode{true}),
      reads_as("[true]", DebugMode{true}),
      reads_as(R"({"on":false})", DebugMode{false}),
      reads_as(R"({"on":true,"extra":{"list":[1,2]}})", DebugMode{true}),
      reads_as("{\"on\":true}  \n\n", DebugMode{true}),
      refused_422<DebugMode>("[]", "invalid length 0, expected struct DebugMode with 1 element"),
      refused_400<DebugMode>("[true,false]", "trailing characters"),
      refused_400<DebugMode>("[true,]", "trailing comma"),
      refused_422<DebugMode>("{}", "missing field `on`"),
      refused_422<DebugMode>(R"({"on":true,"on":false})", "duplicate field `on`"),
      refused_422<DebugMode>(R"({"on":"yes"})", R"(on: invalid type: string "yes", expected a boolean)"),
      refused_422<DebugMode>("null", "invalid type: null, expected struct DebugMode"),
      refused_400<DebugMode>(R"({"on":true,"extra":{"list":[1,2)", ""),
      refused_400<DebugMode>(R"({"on":true} x)", "trailing characters"),
      refused_400<DebugMode>("", "EOF while parsing a value"),
  });
}

// The record's own name is part of the text for a wrong length or type, so a change in the
// reported name shows up here.
TEST(ApiFullscreenBody, SameFormAsDebugModeUnderItsOwnName) {
  korvel_test::check_bodies<FullscreenBody>({
      reads_as(R"({"on":false})", FullscreenBody{false}),
      reads_as("[true]", FullscreenBody{true}),
      refused_422<FullscreenBody>(R"({"on":1})", "on: invalid type: integer `1`, expected a boolean"),
      refused_422<FullscreenBody>("{}", "missing field `on`"),
      refused_422<FullscreenBody>("[]", "invalid length 0, expected struct FullscreenBody with 1 element"),
      refused_422<FullscreenBody>("7", "invalid type: integer `7`, expected struct FullscreenBody"),
  });
}

// Sets the one required field, so the result also serves as a record of all the defaults.
player::PlayBody play(std::uint32_t video_id) {
  player::PlayBody body;
  body.video_id = video_id;
  return body;
}

TEST(ApiPlayBody, DefaultsOptionalsAndRefusals) {
  // The defaults are checked by hand first. The rows below compare against records built from the
  // same defaults, so a changed default would alter both sides and go unnoticed there.
  const player::PlayBody seven = play(7);
  EXPECT_EQ(seven.title, "");
  EXPECT_EQ(seven.start, 0.0);
  EXPECT_EQ(seven.profile, "balanced");
  EXPECT_EQ(seven.mode, "");
  EXPECT_EQ(seven.volume, 1.0f);
  // An optional counts as true when it holds a value, even 0, so this shows that all five are
  // unset.
  EXPECT_FALSE(seven.skip_start || seven.skip_end || seven.episode_index || seven.episode_count || seven.sub);

  // Expected result for whole JSON numbers in floating-point fields: volume 1 and start 30 must
  // read as 1.0 and 30.0.
  player::PlayBody whole_numbers = play(7);
  whole_numbers.volume = 1.0f;
  whole_numbers.start = 30.0;
  // Filled by position, in the same order as the eleven-element array row. The final 0 is a sub
  // that is present, which differs from an unset one.
  player::PlayBody full{9, "Серия 3", 12.5, "off", "pip", 0.5f, 85.0, 175.5, 2, 12, 0};

  // The last five fields may be missing or null in an object, but the array form needs all eleven
  // places: six elements are refused, and null has to fill the rest. In an array the error path is
  // the index, so a null title is reported at [1]. A twelfth element gives 400. video_id is
  // limited to u32, so 4294967296 is refused, while sub expects u64.
  korvel_test::check_bodies<player::PlayBody>({
      reads_as(R"({"video_id":7})", seven),
      reads_as(R"({"video_id":7,"volume":1,"start":30})", whole_numbers),
      reads_as(R"({"video_id":7,"skip_start":null,"skip_end":null,"sub":null})", seven),
      reads_as(R"({"video_id":7,"Mode":"pip"})", seven),
      reads_as(R"({"mode":"pip","video_id":9,"title":"Серия 3","start":12.5,"profile":"off","volume":0.5,)"
               R"("skip_start":85,"skip_end":175.5,"episode_index":2,"episode_count":12,"sub":0})",
               full),
      reads_as(R"([9,"Серия 3",12.5,"off","pip",0.5,85,175.5,2,12,0])", full),
      reads_as(R"([7,"",0,"balanced","",1,null,null,null,null,null])", seven),
      refused_422<player::PlayBody>(R"({"video_id":7.0})", "video_id: invalid type: floating point `7.0`, expected u32"),
      refused_422<player::PlayBody>(R"({"video_id":-1})", "video_id: invalid value: integer `-1`, expected u32"),
      refused_422<player::PlayBody>(R"({"video_id":4294967296})",
                                    "video_id: invalid value: integer `4294967296`, expected u32"),
      refused_422<player::PlayBody>(R"({"video_id":"7"})", R"(video_id: invalid type: string "7", expected u32)"),
      refused_422<player::PlayBody>(R"({"video_id":7,"title":null})", "title: invalid type: null, expected a string"),
      refused_422<player::PlayBody>(R"({"video_id":7,"video_id":8})", "duplicate field `video_id`"),
      refused_422<player::PlayBody>(R"({"title":"x"})", "missing field `video_id`"),
      refused_422<player::PlayBody>(R"({"video_id":7,"sub":-1})", "sub: invalid value: integer `-1`, expected u64"),
      refused_422<player::PlayBody>(R"({"video_id":7,"skip_end":"85"})", R"(skip_end: invalid type: string "85", expected f64)"),
      refused_422<player::PlayBody>("[7]", "invalid length 1, expected struct PlayBody with 11 elements"),
      refused_422<player::PlayBody>(R"([7,"",0,"balanced","",1])", "invalid length 6, expected struct PlayBody with 11 elements"),
      refused_422<player::PlayBody>(R"([7,null,0,"balanced","",1,null,null,null,null,null])",
                                    "[1]: invalid type: null, expected a string"),
      refused_400<player::PlayBody>(R"([7,"",0,"balanced","",1,null,null,null,null,null,null])", "trailing characters"),
  });
}

// Neither true nor "30" is converted to a number for value. The array form needs all three
// elements, so ["seek",1] is refused and ["pause",null,null] is how absent fields are sent.
TEST(ApiPlayerControlBody, ValueIsANumberOnly) {
  korvel_test::check_bodies<player::ControlBody>({
      reads_as(R"({"action":"seek","value":30})", player::ControlBody{"seek", 30.0, std::nullopt}),
      reads_as(R"({"action":"profile","profile":"quality"})", player::ControlBody{"profile", std::nullopt, "quality"}),
      reads_as(R"(["pause",null,null])", player::ControlBody{"pause", std::nullopt, std::nullopt}),
      refused_422<player::ControlBody>(R"({"action":"seek","value":true})",
                                       "value: invalid type: boolean `true`, expected f64"),
      refused_422<player::ControlBody>(R"({"action":"seek","value":"30"})", R"(value: invalid type: string "30", expected f64)"),
      refused_422<player::ControlBody>(R"({"value":1,"profile":"off"})", "missing field `action`"),
      refused_422<player::ControlBody>(R"(["seek",1])", "invalid length 2, expected struct ControlBody with 3 elements"),
  });
}

// session accepts JSON of any shape, null included, but its key must be there: {"session":null}
// reads as the default record while {} is refused.
TEST(ApiPipBodies, SessionIsAnyValueAndProgressHasDefaults) {
  // The rows below list these members in other orders and still compare equal, so member order
  // plays no part in the comparison.
  const json::Value session = *json::parse(R"({"start":12.5,"title":"x","z":[1]})");
  korvel_test::check_bodies<PipOpenBody>({
      reads_as(R"({"session":null})", PipOpenBody{}),
      reads_as(R"({"session":{"title":"x","z":[1],"start":12.5}})", PipOpenBody{session}),
      reads_as(R"([{"start":12.5,"z":[1],"title":"x"}])", PipOpenBody{session}),
      refused_422<PipOpenBody>("{}", "missing field `session`"),
      refused_422<PipOpenBody>("[]", "invalid length 0, expected struct PipOpenBody with 1 element"),
  });
  // The position comes from a number under "start" in an object. Whole numbers count too, so 40
  // gives 40.0, while a string, an array around the object or a null session falls back to 0.0.
  EXPECT_EQ(pip_start_position(session), 12.5);
  EXPECT_EQ(pip_start_position(*json::parse(R"({"start":40})")), 40.0);
  EXPECT_EQ(pip_start_position(*json::parse(R"({"start":"12.5"})")), 0.0);
  EXPECT_EQ(pip_start_position(*json::parse(R"([{"start":3}])")), 0.0);
  EXPECT_EQ(pip_start_position(json::Value()), 0.0);

  // An empty object takes every default, but an array must have all four elements. Null stands for
  // an absent action and is refused for paused and time.
  korvel_test::check_bodies<PipProgress>({
      reads_as("{}", PipProgress{}),
      reads_as(R"({"time":61,"duration":1420.5,"paused":true,"action":"next"})", PipProgress{61, 1420.5, true, "next"}),
      reads_as("[1,2,true,null]", PipProgress{1, 2, true, std::nullopt}),
      refused_422<PipProgress>("[1,2,true]", "invalid length 3, expected struct PipProgress with 4 elements"),
      refused_422<PipProgress>(R"({"paused":null})", "paused: invalid type: null, expected a boolean"),
      refused_422<PipProgress>(R"({"time":null})", "time: invalid type: null, expected f64"),
  });
}

// Each field has a default, so both {} and [] read as an untouched Update, and an array may stop
// early.
TEST(ApiMediaUpdate, EveryMemberMayBeMissing) {
  const Update full{false, "Серия", 3, 61.5, 1420, true, true, "https://img.example/a.jpg"};
  Update flushing;
  flushing.flush = true;
  // Expected result of the three-element array: the leading false equals the default of flush, and
  // the fields after episode_num stay untouched.
  Update titled;
  titled.title = "Серия";
  titled.episode_num = 3;
  // Null is accepted for artwork but not for title, which can be left out but not sent as null.
  // Eight elements fill the record, so a ninth gives "trailing characters".
  korvel_test::check_bodies<Update>({
      reads_as("{}", Update{}),
      reads_as("[]", Update{}),
      reads_as(R"({"flush":true})", flushing),
      reads_as(R"({"artwork":null})", Update{}),
      reads_as(R"([false,"Серия",3,61.5,1420,true,true,"https://img.example/a.jpg"])", full),
      reads_as(R"([false,"Серия",3])", titled),
      refused_422<Update>(R"({"title":null})", "title: invalid type: null, expected a string"),
      refused_422<Update>(R"({"episode_num":1.5})", "episode_num: invalid type: floating point `1.5`, expected u32"),
      refused_400<Update>(R"([false,"Серия",3,61.5,1420,true,true,null,1])", "trailing characters"),
  });
}

// An absent position drops the key altogether instead of writing null.
TEST(ApiMediaCommand, PositionIsWrittenOnlyWhenPresent) {
  EXPECT_EQ(json::to_json(MediaCommand{"play", std::nullopt}), R"({"action":"play"})");
  EXPECT_EQ(json::to_json(MediaCommand{"seek", 12.5}), R"({"action":"seek","position":12.5})");
  // Presence decides, not the value: a seek to 0.0 still writes its position, and keeps the
  // decimal point.
  EXPECT_EQ(json::to_json(std::vector<MediaCommand>{{"pause", std::nullopt}, {"seek", 0.0}}),
            R"([{"action":"pause"},{"action":"seek","position":0.0}])");
  // Going through a json::Value first must give the same form, with 3.0 not shortened to 3.
  EXPECT_EQ(json::to_json(json::to_value(MediaCommand{"seek", 3.0})), R"({"action":"seek","position":3.0})");
}

// In an object episode_total may be missing, but an array has to reach it: ["Фрирен",3] is
// refused, while ["Фрирен",3,null] reads, with the later fields at their defaults.
TEST(ApiPresence, TitleAndEpisodeAreRequired) {
  Presence minimal;
  minimal.title = "Фрирен";
  minimal.episode_num = 3;
  // By position: title, episode_num, episode_total, time, key, poster, label, flush. The object
  // row names the same values in reverse.
  const Presence full{"Фрирен", 3, 28, 61.5, "k-1", "https://img.example/p.jpg", "Смотрит каталог", true};
  // Null is accepted for episode_total, poster and label, but refused for key.
  korvel_test::check_bodies<Presence>({
      reads_as(R"({"title":"Фрирен","episode_num":3})", minimal),
      reads_as(R"(["Фрирен",3,null])", minimal),
      reads_as(R"(["Фрирен",3,28,61.5,"k-1","https://img.example/p.jpg","Смотрит каталог",true])", full),
      reads_as(R"({"flush":true,"label":"Смотрит каталог","poster":"https://img.example/p.jpg","key":"k-1",)"
               R"("time":61.5,"episode_total":28,"episode_num":3,"title":"Фрирен"})",
               full),
      reads_as(R"({"title":"Фрирен","episode_num":3,"episode_total":null,"poster":null,"label":null})", minimal),
      refused_422<Presence>(R"({"title":"Фрирен"})", "missing field `episode_num`"),
      refused_422<Presence>(R"(["Фрирен",3])", "invalid length 2, expected struct Presence with 8 elements"),
      refused_422<Presence>(R"({"title":"x","episode_num":3,"key":null})", "key: invalid type: null, expected a string"),
  });
}

// The "off" entry is added by the answer itself, ahead of the given profiles, and has no passes
// key. A given profile writes passes even when it is 0.
TEST(ApiPlayerCapabilities, OffFirstThenEachProfileAndTheEngines) {
  const ProfileSummary profiles[] = {
      {"performance", "Anime4K S", "Upscale CNN ×2 (S) - light, fine for weak GPUs", 3},
      {"balanced", "Anime4K Restore S + Upscale M", "Restore CNN (S) then Upscale CNN ×2 (M)", 0},
  };
  // The x delimiter is needed because the text contains a closing parenthesis followed by a quote,
  // as after "RIFE (нейросеть", which would end a plain raw string.
  EXPECT_EQ(json::to_json(capabilities_answer(true, "/home/u/.config/korvel/models", profiles, false)),
            R"x({"available":true,"framegen_engines":[{"download_url":"https://github.com/hzwer/Practical-RIFE",)x"
            R"x("id":"rife","label":"RIFE (нейросеть)","model_available":false}],)x"
            R"x("models_dir":"/home/u/.config/korvel/models","profiles":[)x"
            R"x({"description":"No upscaling","id":"off","label":"Off"},)x"
            R"x({"description":"Upscale CNN ×2 (S) - light, fine for weak GPUs","id":"performance","label":"Anime4K S","passes":3},)x"
            R"x({"description":"Restore CNN (S) then Upscale CNN ×2 (M)","id":"balanced",)x"
            R"x("label":"Anime4K Restore S + Upscale M","passes":0}]})x");

  // With no profiles and nothing available the "off" entry and the engine are still listed. The
  // last argument ends up in model_available, independent of the first.
  const json::Value answer = capabilities_answer(false, "", {}, true);
  EXPECT_EQ(answer["available"], json::Value(false));
  EXPECT_EQ(answer["models_dir"], json::Value(""));
  EXPECT_EQ(answer["profiles"].size(), 1u);
  EXPECT_EQ(answer["framegen_engines"][0]["model_available"], json::Value(true));
}

TEST(ApiPlayerCapabilities, EngineEntriesFollowTheTable) {
  EXPECT_EQ(json::to_json(engine_entries({}, true)), "[]");
  // A row without a download address writes download_url as null instead of dropping the key, and
  // the single model flag is applied to both rows.
  const FrameGenEngineRow rows[] = {{"rife", "RIFE", std::nullopt}, {"other", "Other", "https://e.example/"}};
  EXPECT_EQ(json::to_json(engine_entries(rows, true)),
            R"([{"download_url":null,"id":"rife","label":"RIFE","model_available":true},)"
            R"({"download_url":"https://e.example/","id":"other","label":"Other","model_available":true}])");
  // Stops the test if the table has grown or is empty, before its first entry is read.
  ASSERT_EQ(frame_gen_engine_table().size(), 1u);
  EXPECT_EQ(frame_gen_engine_table()[0].id, "rife");
  EXPECT_EQ(frame_gen_engine_table()[0].label, "RIFE (нейросеть)");
}

}  // namespace
