#include "parser/config/config_toml.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace korvel_parser::config {
namespace {

// The document of the default configuration, byte for byte.
constexpr std::string_view default_document =
    "extractor = \"yummy_anime\"\n"
    "quality = 2060\n"
    "headers = []\n"
    "timeout = 60\n"
    "cache_ttl = 43200\n"
    "chunk_size = 1048576\n"
    "welcome_seen = false\n"
    "\n"
    "[discord]\n"
    "enabled = false\n"
    "app_id = \"1318473560512733184\"\n"
    "\n"
    "[media]\n"
    "enabled = true\n"
    "\n"
    "[notify]\n"
    "enabled = true\n"
    "interval_min = 240\n"
    "\n"
    "[player]\n"
    "hardware_decode = false\n"
    "video_sync = true\n"
    "show_native_button = false\n"
    "\n"
    "[player.framegen]\n"
    "enabled = false\n"
    "engine = \"rife\"\n"
    "multiplier = 2\n";

// Every optional value present, lists of every length that has a layout of its own.
AppConfig full_config() {
  AppConfig c;
  c.extractor = "hdrezka";
  c.quality = 1080;
  c.proxy = "socks5://user:pass@127.0.0.1:1080";
  c.headers = {{"X-One", "1"}, {"X-One", "2"}};
  c.timeout = 9223372036854775807ull;
  c.cache_ttl = 0;
  c.anilib_token = "tok'en";
  c.shikimori_token = "";
  c.shikimori_user = "Кира";
  c.discord = {true, "42"};
  c.media.enabled = false;
  c.notify = {false, 5};
  c.chunk_size = 2048;
  c.welcome_seen = true;
  c.player.upscaler = UpscalerConfig{false, UpscalerModel::AnimeJaNaiUl, GpuBackend::DirectML, 4, {"a4k-x", "a4k-y"}};
  c.player.hardware_decode = true;
  c.player.audio_device = "Speakers \"front\"";
  c.player.video_sync = false;
  c.player.show_native_button = true;
  c.player.framegen = {true, FrameGenEngine::rife, 3};
  return c;
}

constexpr std::string_view full_document =
    "extractor = \"hdrezka\"\n"
    "quality = 1080\n"
    "proxy = \"socks5://user:pass@127.0.0.1:1080\"\n"
    "headers = [\n"
    "    [\n"
    "    \"X-One\",\n"
    "    \"1\",\n"
    "],\n"
    "    [\n"
    "    \"X-One\",\n"
    "    \"2\",\n"
    "],\n"
    "]\n"
    "timeout = 9223372036854775807\n"
    "cache_ttl = 0\n"
    "anilib_token = \"tok'en\"\n"
    "shikimori_token = \"\"\n"
    "shikimori_user = \"Кира\"\n"
    "chunk_size = 2048\n"
    "welcome_seen = true\n"
    "\n"
    "[discord]\n"
    "enabled = true\n"
    "app_id = \"42\"\n"
    "\n"
    "[media]\n"
    "enabled = false\n"
    "\n"
    "[notify]\n"
    "enabled = false\n"
    "interval_min = 5\n"
    "\n"
    "[player]\n"
    "hardware_decode = true\n"
    "audio_device = 'Speakers \"front\"'\n"
    "video_sync = false\n"
    "show_native_button = true\n"
    "\n"
    "[player.upscaler]\n"
    "enabled = false\n"
    "model = \"AnimeJaNaiUl\"\n"
    "gpu_backend = \"DirectML\"\n"
    "scale = 4\n"
    "visible_models = [\n"
    "    \"a4k-x\",\n"
    "    \"a4k-y\",\n"
    "]\n"
    "\n"
    "[player.framegen]\n"
    "enabled = true\n"
    "engine = \"rife\"\n"
    "multiplier = 3\n";

TEST(ConfigToToml, DefaultDocument) {
  auto text = config_to_toml(AppConfig{});
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_EQ(*text, default_document);
}

TEST(ConfigToToml, FullDocumentAndItsRoundTrip) {
  auto text = config_to_toml(full_config());
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_EQ(*text, full_document);
  auto back = parse_config_toml(*text);
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(*back, full_config());
  EXPECT_EQ(config_to_toml(*back).value(), *text);  // a second save is byte-identical
}

TEST(ConfigToToml, ListLayouts) {
  struct Case {
    std::function<void(AppConfig&)> change;
    std::string line;  // the text the document must contain
  };
  const Case cases[] = {
      {[](AppConfig& c) { c.headers = {{"Referer", "https://a/"}}; },
       "headers = [[\n    \"Referer\",\n    \"https://a/\",\n]]\ntimeout = 60\n"},
      {[](AppConfig& c) { c.player.upscaler = UpscalerConfig{}; },
       "\n[player.upscaler]\nenabled = true\nmodel = \"Balanced\"\ngpu_backend = \"Auto\"\nscale = 2\n"
       "visible_models = []\n\n[player.framegen]\n"},
      {[](AppConfig& c) { c.player.upscaler = UpscalerConfig{.visible_models = {"one"}}; },
       "visible_models = [\"one\"]\n"},
  };
  for (const auto& c : cases) {
    AppConfig config;
    c.change(config);
    auto text = config_to_toml(config);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(c.line), std::string::npos) << *text;
    EXPECT_EQ(parse_config_toml(*text).value(), config);
  }
}

TEST(ConfigToToml, StringFormsReadBack) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"", "\"\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"C:\\path", "'C:\\path'"},
      {"it's \"x\"", "\"it's \\\"x\\\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"q\"\\\t\x01\x7f\r\b\f", "\"q\\\"\\\\\\t\\u0001\\u007F\\r\\b\\f\""},
      // Every other character the writer treats apart, alone in its text.
      {"it's", "\"it's\""},
      {"a\bz", "\"a\\bz\""},
      {"a\fz", "\"a\\fz\""},
      {"a\rz", "\"a\\rz\""},
      {std::string("a\0z", 3), "\"a\\u0000z\""},
      {"a\x01z", "\"a\\u0001z\""},
      {"a\x1fz", "\"a\\u001Fz\""},
      {"a\x7fz", "\"a\\u007Fz\""},
  };
  for (const auto& c : cases) {
    // A text that goes into no request header, so that every form can be tried.
    AppConfig config;
    config.shikimori_user = c.value;
    auto text = config_to_toml(config);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nshikimori_user = " + c.written + "\n"), std::string::npos) << *text;
    auto back = parse_config_toml(*text);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(back->shikimori_user, c.value);
  }
}

TEST(ConfigToToml, U64BeyondTomlIntegersFails) {
  const std::uint64_t too_big = 9223372036854775808ull;
  for (auto change : std::initializer_list<std::function<void(AppConfig&)>>{
           [&](AppConfig& c) { c.timeout = too_big; }, [&](AppConfig& c) { c.cache_ttl = too_big; },
           [&](AppConfig& c) { c.chunk_size = std::numeric_limits<std::uint64_t>::max(); },
           [&](AppConfig& c) { c.notify.interval_min = too_big; }}) {
    AppConfig config;
    change(config);
    auto text = config_to_toml(config);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().full(), "out-of-range value for u64 type");
  }
}

// A TOML input and what it reads as: the default record changed by `expect`, or the error text.
struct ReadCase {
  std::string name;
  std::string text;
  std::function<void(AppConfig&)> expect;
  std::string error;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ParseConfigToml : public testing::TestWithParam<ReadCase> {};

TEST_P(ParseConfigToml, ReadsAsThePartSays) {
  const ReadCase& c = GetParam();
  auto config = parse_config_toml(c.text);
  if (!c.error.empty()) {
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().full(), c.error);
    EXPECT_EQ(config.error().kind(), korvel_core::ErrorKind::parse);
    return;
  }
  ASSERT_TRUE(config) << config.error().full();
  AppConfig expected;
  if (c.expect) c.expect(expected);
  EXPECT_EQ(*config, expected);
}

UpscalerConfig upscaler_with_scale(std::uint32_t scale) {
  UpscalerConfig upscaler;
  upscaler.scale = scale;
  return upscaler;
}

const std::string ten_models =
    "expected one of `AnimeJaNaiHdV3`, `AnimeJaNaiSdV1`, `Balanced`, `Performance`, `Quality`, `Denoise`, "
    "`SoftLight`, `QualityL`, `DenoiseVl`, `AnimeJaNaiUl`";

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseConfigToml,
    testing::Values(
        // Missing keys and tables take their defaults.
        ReadCase{"empty", "", {}, ""},
        ReadCase{"comments_only", "# nothing here\n\n", {}, ""},
        ReadCase{"only_welcome_seen", "welcome_seen = true\n", [](AppConfig& c) { c.welcome_seen = true; }, ""},
        ReadCase{"only_quality", "quality = 720", [](AppConfig& c) { c.quality = 720; }, ""},
        ReadCase{"notify_partial", "[notify]\nenabled = false\n", [](AppConfig& c) { c.notify.enabled = false; }, ""},
        ReadCase{"discord_partial", "[discord]\nenabled = true\n", [](AppConfig& c) { c.discord.enabled = true; }, ""},
        ReadCase{"player_without_upscaler", "[player]\nhardware_decode = true\n",
                 [](AppConfig& c) { c.player.hardware_decode = true; }, ""},
        ReadCase{"empty_upscaler", "[player.upscaler]\n", [](AppConfig& c) { c.player.upscaler = UpscalerConfig{}; },
                 ""},
        ReadCase{"upscaler_scale_only", "[player.upscaler]\nscale = 3\n",
                 [](AppConfig& c) { c.player.upscaler = upscaler_with_scale(3); }, ""},
        ReadCase{"inline_and_dotted", "notify = { interval_min = 5 }\nplayer.framegen.multiplier = 3\n",
                 [](AppConfig& c) {
                   c.notify.interval_min = 5;
                   c.player.framegen.multiplier = 3;
                 },
                 ""},
        // Keys are exact; unknown ones are skipped with whatever they hold.
        ReadCase{"key_case_differs", "Extractor = \"hdrezka\"\n", {}, ""},
        ReadCase{"unknown_everywhere",
                 "colour = 1979-05-27\n[theme]\nx = [1, {a = 2}]\n[notify]\nenabled = false\nshade = \"x\"\n"
                 "[player.framegen]\nfps = 3.5\n",
                 [](AppConfig& c) { c.notify.enabled = false; }, ""},
        // Present values as they are, even the odd ones.
        ReadCase{"empty_proxy_is_present", "proxy = \"\"\n", [](AppConfig& c) { c.proxy = ""; }, ""},
        ReadCase{"empty_audio_device_is_present", "[player]\naudio_device = \"\"\n",
                 [](AppConfig& c) { c.player.audio_device = ""; }, ""},
        ReadCase{"zeros_and_seven",
                 "quality = 0\n[notify]\ninterval_min = 0\n[player.upscaler]\nscale = 0\n[player.framegen]\n"
                 "multiplier = 7\n",
                 [](AppConfig& c) {
                   c.quality = 0;
                   c.notify.interval_min = 0;
                   c.player.upscaler = upscaler_with_scale(0);
                   c.player.framegen.multiplier = 7;
                 },
                 ""},
        ReadCase{"widest_integers", "quality = 4294967295\ntimeout = 9223372036854775807\n",
                 [](AppConfig& c) {
                   c.quality = 4294967295u;
                   c.timeout = 9223372036854775807ull;
                 },
                 ""},
        ReadCase{"motion_is_rife", "[player.framegen]\nengine = \"motion\"\nenabled = true\n",
                 [](AppConfig& c) { c.player.framegen.enabled = true; }, ""},
        ReadCase{"repeated_header_names", "headers = [[\"A\", \"1\"], [\"A\", \"2\"]]\n",
                 [](AppConfig& c) { c.headers = {{"A", "1"}, {"A", "2"}}; }, ""},
        // Sub-records given positionally.
        ReadCase{"discord_array", "discord = [true]\n", [](AppConfig& c) { c.discord.enabled = true; }, ""},
        ReadCase{"player_array", "player = [{}, true, \"hw\", false, true, [true]]\n",
                 [](AppConfig& c) {
                   c.player.upscaler = UpscalerConfig{};
                   c.player.hardware_decode = true;
                   c.player.audio_device = "hw";
                   c.player.video_sync = false;
                   c.player.show_native_button = true;
                   c.player.framegen.enabled = true;
                 },
                 ""},
        ReadCase{"array_extras_ignored", "media = [false, \"anything\", 3]\n",
                 [](AppConfig& c) { c.media.enabled = false; }, ""},
        // Wrong types.
        ReadCase{"extractor_integer", "extractor = 5\n", {},
                 "extractor: invalid type: integer `5`, expected a string at line 1 column 13"},
        ReadCase{"flag_string", "welcome_seen = \"yes\"\n", {},
                 "welcome_seen: invalid type: string \"yes\", expected a boolean at line 1 column 16"},
        ReadCase{"quality_string", "quality = \"720\"\n", {},
                 "quality: invalid type: string \"720\", expected u32 at line 1 column 11"},
        ReadCase{"timeout_float", "timeout = 60.0\n", {},
                 "timeout: invalid type: floating point `60.0`, expected u64 at line 1 column 11"},
        ReadCase{"proxy_date", "proxy = 1979-05-27\n", {},
                 "proxy: invalid type: datetime, expected a string at line 1 column 9"},
        ReadCase{"headers_table", "[headers]\nA = \"1\"\n", {},
                 "headers: invalid type: map, expected a sequence at line 1 column 1"},
        ReadCase{"header_not_array", "headers = [\"A\"]\n", {},
                 "headers[0]: invalid type: string \"A\", expected a tuple of size 2 at line 1 column 12"},
        ReadCase{"header_value_integer", "headers = [[\"A\", 1]]\n", {},
                 "headers[0][1]: invalid type: integer `1`, expected a string at line 1 column 18"},
        ReadCase{"visible_model_integer", "[player.upscaler]\nvisible_models = [\"a\", 2]\n", {},
                 "player.upscaler.visible_models[1]: invalid type: integer `2`, expected a string at line 2 "
                 "column 24"},
        ReadCase{"discord_string", "discord = \"x\"\n", {},
                 "discord: invalid type: string \"x\", expected struct DiscordConfig at line 1 column 11"},
        ReadCase{"upscaler_flag", "[player]\nupscaler = true\n", {},
                 "player.upscaler: invalid type: boolean `true`, expected struct UpscalerConfig at line 2 column 12"},
        ReadCase{"framegen_integer", "[player]\nframegen = 2\n", {},
                 "player.framegen: invalid type: integer `2`, expected struct FrameGenConfig at line 2 column 12"},
        ReadCase{"model_integer", "[player.upscaler]\nmodel = 3\n", {},
                 "player.upscaler.model: invalid type: integer `3`, expected enum UpscalerModel at line 2 column 9"},
        // Integers out of range.
        ReadCase{"quality_too_large", "quality = 4294967296\n", {},
                 "quality: invalid value: integer `4294967296`, expected u32 at line 1 column 11"},
        ReadCase{"timeout_negative", "timeout = -1\n", {},
                 "timeout: invalid value: integer `-1`, expected u64 at line 1 column 11"},
        ReadCase{"scale_negative", "[player.upscaler]\nscale = -2\n", {},
                 "player.upscaler.scale: invalid value: integer `-2`, expected u32 at line 2 column 9"},
        ReadCase{"interval_negative", "notify = { interval_min = -5 }\n", {},
                 "notify.interval_min: invalid value: integer `-5`, expected u64 at line 1 column 27"},
        // Unknown enumeration texts.
        ReadCase{"model_lower_case", "[player.upscaler]\nmodel = \"balanced\"\n", {},
                 "player.upscaler.model: unknown variant `balanced`, " + ten_models + " at line 2 column 9"},
        ReadCase{"backend_lower_case", "[player.upscaler]\ngpu_backend = \"auto\"\n", {},
                 "player.upscaler.gpu_backend: unknown variant `auto`, expected one of `Auto`, `TensorRt`, "
                 "`DirectML`, `Cpu` at line 2 column 15"},
        ReadCase{"engine_capital", "[player.framegen]\nengine = \"Rife\"\n", {},
                 "player.framegen.engine: unknown variant `Rife`, expected `motion` or `rife` at line 2 column 10"},
        // Texts that become request headers cannot carry a line break.
        ReadCase{"header_value_line_break", "headers = [[\"A\", \"x\\r\\nInjected: 1\"]]\n", {},
                 "headers[0][1]: invalid value: a text with a line break, expected a text without CR or LF at line 1 "
                 "column 18"},
        ReadCase{"header_name_line_break", "headers = [[\"A\\n\", \"x\"]]\n", {},
                 "headers[0][0]: invalid value: a text with a line break, expected a text without CR or LF at line 1 "
                 "column 13"},
        ReadCase{"token_line_break", "anilib_token = \"\"\"\nabc\nX: y\"\"\"\n", {},
                 "anilib_token: invalid value: a text with a line break, expected a text without CR or LF at line 1 "
                 "column 16"},
        ReadCase{"shikimori_token_cr", "shikimori_token = \"abc\\r\"\n", {},
                 "shikimori_token: invalid value: a text with a line break, expected a text without CR or LF at "
                 "line 1 column 19"},
        ReadCase{"token_nul", "anilib_token = \"a\\u0000b\"\n", {},
                 "anilib_token: invalid value: a text with a NUL, expected a text without NUL at line 1 column 16"},
        ReadCase{"proxy_line_break", "proxy = \"http://p:1\\nX: y\"\n", {},
                 "proxy: invalid value: a text with a line break, expected a text without CR or LF at line 1 column 9"},
        ReadCase{"proxy_nul", "proxy = \"http://p:1\\u0000\"\n", {},
                 "proxy: invalid value: a text with a NUL, expected a text without NUL at line 1 column 9"},
        ReadCase{"line_break_elsewhere_is_kept", "shikimori_user = \"a\\nb\"\n",
                 [](AppConfig& c) { c.shikimori_user = "a\nb"; }, ""},
        // Lengths.
        ReadCase{"header_short", "headers = [[\"A\"]]\n", {},
                 "headers[0]: invalid length 1, expected a tuple of size 2 at line 1 column 12"},
        ReadCase{"header_long", "headers = [[\"A\", \"1\", \"x\"]]\n", {},
                 "headers[0]: invalid length 3, expected a tuple of size 2 at line 1 column 12"},
        ReadCase{"player_array_empty", "player = []\n", {},
                 "player: invalid length 0, expected struct PlayerConfig with 6 elements at line 1 column 10"},
        ReadCase{"player_array_one", "player = [{}]\n", {},
                 "player: invalid length 2, expected struct PlayerConfig with 6 elements at line 1 column 10"},
        ReadCase{"player_array_two", "player = [{}, false]\n", {},
                 "player: invalid length 2, expected struct PlayerConfig with 6 elements at line 1 column 10"},
        ReadCase{"positional_element_wrong", "player = [{model = \"x\"}, false, \"d\"]\n", {},
                 "player[0].model: unknown variant `x`, " + ten_models + " at line 1 column 20"},
        // The first bad value in the text is the one reported, whatever the key order.
        ReadCase{"first_failure_in_text_order", "timeout = -1\nextractor = 5\n", {},
                 "timeout: invalid value: integer `-1`, expected u64 at line 1 column 11"},
        // Syntax.
        ReadCase{"key_twice", "quality = 1\nquality = 2\n", {},
                 "Error while parsing key-value pair: cannot redefine existing integer 'quality' at line 2 column 11"},
        ReadCase{"not_utf8", "extractor = \"\xff\"\n", {}, "Encountered invalid utf-8 sequence at line 1 column 13"},
        ReadCase{"unclosed_string", "extractor = \"abc\n", {},
                 "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly "
                 "prohibited at line 1 column 17"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvel_parser::config
