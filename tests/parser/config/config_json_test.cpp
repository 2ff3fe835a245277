#include "parser/config/config_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "parser/config/config_store.hpp"
#include "tests/support/process.hpp"

namespace korvel_parser::config {
namespace {

namespace json = korvel_core::json;

// The settings answer right after a first start, byte for byte.
constexpr std::string_view default_json =
    R"({"extractor":"yummy_anime","quality":2060,"proxy":null,"headers":[],"timeout":60,"cache_ttl":43200,)"
    R"("anilib_token":null,"shikimori_token":null,"shikimori_user":null,)"
    R"("discord":{"enabled":false,"app_id":"1318473560512733184"},"media":{"enabled":true},)"
    R"("notify":{"enabled":true,"interval_min":240},"chunk_size":1048576,"welcome_seen":false,)"
    R"("player":{"upscaler":null,"hardware_decode":false,"audio_device":null,"video_sync":true,)"
    R"("show_native_button":false,"framegen":{"enabled":false,"engine":"rife","multiplier":2}}})";

constexpr std::string_view default_pretty_json = R"({
  "extractor": "yummy_anime",
  "quality": 2060,
  "proxy": null,
  "headers": [],
  "timeout": 60,
  "cache_ttl": 43200,
  "anilib_token": null,
  "shikimori_token": null,
  "shikimori_user": null,
  "discord": {
    "enabled": false,
    "app_id": "1318473560512733184"
  },
  "media": {
    "enabled": true
  },
  "notify": {
    "enabled": true,
    "interval_min": 240
  },
  "chunk_size": 1048576,
  "welcome_seen": false,
  "player": {
    "upscaler": null,
    "hardware_decode": false,
    "audio_device": null,
    "video_sync": true,
    "show_native_button": false,
    "framegen": {
      "enabled": false,
      "engine": "rife",
      "multiplier": 2
    }
  }
})";

AppConfig full_config() {
  AppConfig c;
  c.extractor = "anilib_me";
  c.quality = 4294967295u;
  c.proxy = "";
  c.headers = {{"Referer", "https://x/"}, {"Referer", "q\"\\\t\x01/\x7f"}};
  c.timeout = 0;
  c.cache_ttl = 1;
  c.anilib_token = "";
  c.shikimori_token = "tok";
  c.shikimori_user = "Ёж";
  c.discord = {true, "1"};
  c.media.enabled = false;
  c.notify = {false, 0};
  c.chunk_size = 18446744073709551615ull;
  c.welcome_seen = true;
  c.player.upscaler = UpscalerConfig{false, UpscalerModel::AnimeJaNaiHdV3, GpuBackend::Cpu, 0, {"x", "x"}};
  c.player.hardware_decode = true;
  c.player.audio_device = " dev ";
  c.player.video_sync = false;
  c.player.show_native_button = true;
  c.player.framegen = {true, FrameGenEngine::rife, 7};
  return c;
}

constexpr std::string_view full_json =
    R"({"extractor":"anilib_me","quality":4294967295,"proxy":"","headers":[["Referer","https://x/"],)"
    "[\"Referer\",\"q\\\"\\\\\\t\\u0001/\x7f\"]],"
    R"("timeout":0,"cache_ttl":1,"anilib_token":"","shikimori_token":"tok","shikimori_user":"Ёж",)"
    R"("discord":{"enabled":true,"app_id":"1"},"media":{"enabled":false},"notify":{"enabled":false,"interval_min":0},)"
    R"("chunk_size":18446744073709551615,"welcome_seen":true,"player":{"upscaler":{"enabled":false,)"
    R"("model":"AnimeJaNaiHdV3","gpu_backend":"Cpu","scale":0,"visible_models":["x","x"]},"hardware_decode":true,)"
    R"("audio_device":" dev ","video_sync":false,"show_native_button":true,)"
    R"("framegen":{"enabled":true,"engine":"rife","multiplier":7}}})";

TEST(ConfigJson, DefaultForms) {
  EXPECT_EQ(config_to_json(AppConfig{}), default_json);
  EXPECT_EQ(config_to_json_pretty(AppConfig{}), default_pretty_json);
  std::string body = "prefix:";
  AppConfig{}.serialize_to_body(body);
  EXPECT_EQ(body, "prefix:" + std::string(default_json));
}

TEST(ConfigJson, FullRecordRoundTrips) {
  EXPECT_EQ(config_to_json(full_config()), full_json);
  auto from_body = config_from_json_body(full_json);
  ASSERT_TRUE(from_body) << from_body.error().detail();
  EXPECT_EQ(*from_body, full_config());
  auto from_pretty = config_from_json_body(config_to_json_pretty(full_config()));
  ASSERT_TRUE(from_pretty) << from_pretty.error().detail();
  EXPECT_EQ(*from_pretty, full_config());
  auto from_value = config_from_json_value(json::parse(full_json).value());
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, full_config());
}

struct BodyCase {
  std::string name;
  std::string body;
  std::function<void(AppConfig&)> expect;
  std::string detail;  // empty: the body reads
  json::ReadKind kind = json::ReadKind::data;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class ConfigFromJsonBody : public testing::TestWithParam<BodyCase> {};

TEST_P(ConfigFromJsonBody, ReadsAsThePartSays) {
  const BodyCase& c = GetParam();
  auto config = config_from_json_body(c.body);
  if (!c.detail.empty()) {
    ASSERT_FALSE(config) << c.body;
    EXPECT_EQ(config.error().detail(), c.detail);
    EXPECT_EQ(config.error().kind, c.kind);
    return;
  }
  ASSERT_TRUE(config) << config.error().detail();
  AppConfig expected;
  if (c.expect) c.expect(expected);
  EXPECT_EQ(*config, expected);
  EXPECT_EQ(config_to_json(*config), config_to_json(expected));
}

const std::string ten_models =
    "expected one of `AnimeJaNaiHdV3`, `AnimeJaNaiSdV1`, `Balanced`, `Performance`, `Quality`, `Denoise`, "
    "`SoftLight`, `QualityL`, `DenoiseVl`, `AnimeJaNaiUl`";

UpscalerConfig default_upscaler() { return UpscalerConfig{}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFromJsonBody,
    testing::Values(
        // A body replaces the whole record: whatever it leaves out takes its default.
        BodyCase{"empty_object", "{}", {}, ""},
        BodyCase{"whitespace_around", " \r\n\t{}\n ", {}, ""},
        BodyCase{"empty_discord", R"({"discord":{}})", {}, ""},
        BodyCase{"notify_partial", R"({"notify":{"enabled":false}})", [](AppConfig& c) { c.notify.enabled = false; },
                 ""},
        BodyCase{"empty_upscaler", R"({"player":{"upscaler":{}}})",
                 [](AppConfig& c) { c.player.upscaler = default_upscaler(); }, ""},
        BodyCase{"player_without_upscaler", R"({"player":{}})", {}, ""},
        BodyCase{"null_upscaler", R"({"player":{"upscaler":null,"video_sync":false}})",
                 [](AppConfig& c) { c.player.video_sync = false; }, ""},
        BodyCase{"motion_is_rife", R"({"player":{"framegen":{"engine":"motion"}}})", {}, ""},
        BodyCase{"variant_as_object", R"({"player":{"upscaler":{"gpu_backend":{"Cpu":null}}}})",
                 [](AppConfig& c) {
                   c.player.upscaler = default_upscaler();
                   c.player.upscaler->gpu_backend = GpuBackend::Cpu;
                 },
                 ""},
        BodyCase{"unknown_keys_everywhere", R"({"theme":{"a":[1,{"b":null}]},"player":{"theme":1,"framegen":{"x":[]}}})",
                 {}, ""},
        BodyCase{"empty_texts_stay", R"({"proxy":"","anilib_token":"","extractor":""})",
                 [](AppConfig& c) {
                   c.proxy = "";
                   c.anilib_token = "";
                   c.extractor = "";
                 },
                 ""},
        BodyCase{"widest_integers", R"({"quality":4294967295,"chunk_size":18446744073709551615})",
                 [](AppConfig& c) {
                   c.quality = 4294967295u;
                   c.chunk_size = 18446744073709551615ull;
                 },
                 ""},
        BodyCase{"repeated_header_names", R"({"headers":[["A","1"],["A","2"]]})",
                 [](AppConfig& c) { c.headers = {{"A", "1"}, {"A", "2"}}; }, ""},
        BodyCase{"array_form_three", R"(["yummy_anime",1080,null])", [](AppConfig& c) { c.quality = 1080; }, ""},
        BodyCase{"player_array_three", R"({"player":[null,true,"hw"]})",
                 [](AppConfig& c) {
                   c.player.hardware_decode = true;
                   c.player.audio_device = "hw";
                 },
                 ""},
        // Enumeration names are exact.
        BodyCase{"backend_lower_case", R"({"player":{"upscaler":{"gpu_backend":"auto"}}})", {},
                 "player.upscaler.gpu_backend: unknown variant `auto`, expected one of `Auto`, `TensorRt`, "
                 "`DirectML`, `Cpu` at line 1 column 43"},
        BodyCase{"model_lower_case", R"({"player":{"upscaler":{"model":"balanced"}}})", {},
                 "player.upscaler.model: unknown variant `balanced`, " + ten_models + " at line 1 column 41"},
        BodyCase{"engine_capital", R"({"player":{"framegen":{"engine":"Rife"}}})", {},
                 "player.framegen.engine: unknown variant `Rife`, expected `motion` or `rife` at line 1 column 38"},
        BodyCase{"variant_number", R"({"player":{"framegen":{"engine":1}}})", {},
                 "player.framegen.engine: expected value at line 1 column 33", json::ReadKind::syntax},
        // Numbers.
        BodyCase{"quality_too_large", R"({"quality":4294967296})", {},
                 "quality: invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        BodyCase{"quality_negative", R"({"quality":-1})", {},
                 "quality: invalid value: integer `-1`, expected u32 at line 1 column 13"},
        BodyCase{"timeout_float", R"({"timeout":60.0})", {},
                 "timeout: invalid type: floating point `60.0`, expected u64 at line 1 column 15"},
        BodyCase{"timeout_negative", R"({"timeout":-1})", {},
                 "timeout: invalid value: integer `-1`, expected u64 at line 1 column 13"},
        // Wrong kinds.
        BodyCase{"app_id_number", R"({"discord":{"app_id":1234}})", {},
                 "discord.app_id: invalid type: integer `1234`, expected a string at line 1 column 25"},
        BodyCase{"extractor_null", R"({"extractor":null})", {},
                 "extractor: invalid type: null, expected a string at line 1 column 17"},
        BodyCase{"media_string", R"({"media":"on"})", {},
                 "media: invalid type: string \"on\", expected struct MediaConfig at line 1 column 13"},
        BodyCase{"top_null", "null", {}, "invalid type: null, expected struct AppConfig at line 1 column 4"},
        BodyCase{"flag_string", R"({"welcome_seen":"yes"})", {},
                 "welcome_seen: invalid type: string \"yes\", expected a boolean at line 1 column 21"},
        // Header pairs.
        BodyCase{"pair_of_one", R"({"headers":[["A"]]})", {},
                 "headers[0]: invalid length 1, expected a tuple of size 2 at line 1 column 16"},
        BodyCase{"pair_of_three", R"({"headers":[["A","1","x"]]})", {},
                 "headers[0]: trailing characters at line 1 column 22", json::ReadKind::syntax},
        BodyCase{"pair_value_number", R"({"headers":[["A",1]]})", {},
                 "headers[0][1]: invalid type: integer `1`, expected a string at line 1 column 18"},
        BodyCase{"header_line_break", R"({"headers":[["A","x\r\nInjected: 1"]]})", {},
                 "headers[0][1]: invalid value: a text with a line break, expected a text without CR or LF at line 1 "
                 "column 38"},
        BodyCase{"token_line_break", R"({"anilib_token":"a\nb"})", {},
                 "anilib_token: invalid value: a text with a line break, expected a text without CR or LF at line 1 "
                 "column 23"},
        // NUL would cut a header or the proxy's address short; CR and LF are refused in the proxy too.
        BodyCase{"token_nul", R"({"shikimori_token":"a\u0000b"})", {},
                 "shikimori_token: invalid value: a text with a NUL, expected a text without NUL at line 1 column 30"},
        BodyCase{"header_nul", R"({"headers":[["A\u0000","x"]]})", {},
                 "headers[0][0]: invalid value: a text with a NUL, expected a text without NUL at line 1 column 29"},
        BodyCase{"proxy_line_break", R"({"proxy":"http://p:1\r\nX: y"})", {},
                 "proxy: invalid value: a text with a line break, expected a text without CR or LF at line 1 column 30"},
        BodyCase{"proxy_nul", R"({"proxy":"http://p:1\u0000@evil"})", {},
                 "proxy: invalid value: a text with a NUL, expected a text without NUL at line 1 column 33"},
        // Array forms.
        BodyCase{"array_form_two", R"(["yummy_anime",1080])", {},
                 "invalid length 2, expected struct AppConfig with 15 elements at line 1 column 19"},
        BodyCase{"player_array_one", R"({"player":[null]})", {},
                 "player: invalid length 2, expected struct PlayerConfig with 6 elements at line 1 column 15"},
        BodyCase{"player_array_two", R"({"player":[null,true]})", {},
                 "player: invalid length 2, expected struct PlayerConfig with 6 elements at line 1 column 20"},
        BodyCase{"array_form_empty", "[]", {},
                 "invalid length 2, expected struct AppConfig with 15 elements at line 1 column 1"},
        BodyCase{"player_array_empty", R"({"player":[]})", {},
                 "player: invalid length 0, expected struct PlayerConfig with 6 elements at line 1 column 11"},
        // Text-level rules.
        BodyCase{"duplicate_key", R"({"quality":1,"quality":2})", {}, "duplicate field `quality` at line 1 column 22"},
        BodyCase{"second_value", "{} {}", {}, "trailing characters at line 1 column 4", json::ReadKind::syntax},
        BodyCase{"trailing_letter", "{}x", {}, "trailing characters at line 1 column 3", json::ReadKind::syntax}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST(ConfigJson, ValueReaderMessages) {
  struct Case {
    std::string value;  // JSON text, parsed into a value first
    std::string error;
  };
  const Case cases[] = {
      {R"(["a",1])", "invalid length 2, expected struct AppConfig with 15 elements"},
      {R"({"player":[{}]})", "player: invalid length 2, expected struct PlayerConfig with 6 elements"},
      {R"(["a",1,null,[],1,1,null,null,null,{},{},{},1,true,{},"extra"])",
       "invalid length 16, expected fewer elements in array"},
      {R"({"player":[null,false,null,true,false,{},1]})", "player: invalid length 7, expected fewer elements in array"},
      {R"({"headers":[["a","b"],["A","1","x"]]})", "headers[1]: invalid length 3, expected fewer elements in array"},
      {R"({"player":{"upscaler":{"gpu_backend":"auto"}}})",
       "player.upscaler.gpu_backend: unknown variant `auto`, expected one of `Auto`, `TensorRt`, `DirectML`, `Cpu`"},
      {R"({"timeout":-1})", "timeout: invalid value: integer `-1`, expected u64"},
      {"7", "invalid type: integer `7`, expected struct AppConfig"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.value);
    ASSERT_TRUE(value) << c.value;
    auto config = config_from_json_value(*value);
    ASSERT_FALSE(config) << c.value;
    EXPECT_EQ(config.error(), c.error);
  }
  auto empty = config_from_json_value(json::Value::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AppConfig{});
}

TEST(ConfigJson, SetSourceBody) {
  EXPECT_EQ(json::from_json<SetSource>(R"({"source":"hdrezka"})").value().source, "hdrezka");
  EXPECT_EQ(json::from_json<SetSource>(R"(["anilibria"])").value().source, "anilibria");
  const std::pair<std::string, std::string> failures[] = {
      {R"({"source":"hdrezka","source":"anilibria"})", "duplicate field `source`"},
      {R"({"src":"hdrezka"})", "missing field `source`"},
      {"[]", "invalid length 0, expected struct SetSource with 1 element"},
  };
  for (const auto& [body, message] : failures) {
    auto read = json::from_json<SetSource>(body);
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error().message, message);
  }
}

TEST(ConfigJson, StoreSavesJsonToOtherPaths) {
  std::filesystem::path dir = korvel_test::make_temp_dir("korvel-config-json-");
  std::filesystem::path file = dir / "nested" / "settings.json";
  ConfigStore store(AppConfig{}, file);
  ASSERT_TRUE(store.set(full_config()));
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), config_to_json_pretty(full_config()));
  EXPECT_EQ(config_from_json_body(text.str()).value(), full_config());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel_parser::config
