// The configuration record: every user setting of the desktop application, with its defaults.
// `AppConfig{}` is the default configuration; each sub-record's `{}` is that sub-record's default.
// Members stand in declaration order, which is the key order of every written form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace korvel_parser::config {

BOOST_DEFINE_ENUM_CLASS(UpscalerModel, AnimeJaNaiHdV3, AnimeJaNaiSdV1, Balanced, Performance, Quality, Denoise,
                        SoftLight, QualityL, DenoiseVl, AnimeJaNaiUl)

BOOST_DEFINE_ENUM_CLASS(GpuBackend, Auto, TensorRt, DirectML, Cpu)

// One engine. Written "rife"; "motion" is read as the same value.
BOOST_DEFINE_ENUM_CLASS(FrameGenEngine, rife)
constexpr korvel_core::json::EnumOptions json_options(const FrameGenEngine*) {
  return {.aliases = "motion=rife", .expected = "motion rife"};
}

// Wire texts are the enumerators' names: korvel_core::json::enum_text and enum_from_text.

struct DiscordConfig {
  bool enabled = false;
  std::string app_id = default_app_id();

  // The program's own Discord application id, 19 decimal digits.
  static std::string default_app_id();

  bool operator==(const DiscordConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(DiscordConfig, (), (enabled, app_id))
constexpr korvel_core::json::RecordOptions json_options(const DiscordConfig*) { return {.defaults = "*"}; }

struct MediaConfig {
  bool enabled = true;

  bool operator==(const MediaConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(MediaConfig, (), (enabled))
constexpr korvel_core::json::RecordOptions json_options(const MediaConfig*) { return {.defaults = "*"}; }

struct NotifyConfig {
  bool enabled = true;
  std::uint64_t interval_min = 240;

  bool operator==(const NotifyConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(NotifyConfig, (), (enabled, interval_min))
constexpr korvel_core::json::RecordOptions json_options(const NotifyConfig*) { return {.defaults = "*"}; }

// Present only once the user has saved upscaler settings; these are the defaults of a present
// but incomplete upscaler table.
struct UpscalerConfig {
  bool enabled = true;
  UpscalerModel model = UpscalerModel::Balanced;
  GpuBackend gpu_backend = GpuBackend::Auto;
  std::uint32_t scale = 2;
  std::vector<std::string> visible_models;  // upscaler profile ids; empty offers them all

  bool operator==(const UpscalerConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(UpscalerConfig, (), (enabled, model, gpu_backend, scale, visible_models))
constexpr korvel_core::json::RecordOptions json_options(const UpscalerConfig*) { return {.defaults = "*"}; }

struct FrameGenConfig {
  bool enabled = false;
  FrameGenEngine engine = FrameGenEngine::rife;
  std::uint32_t multiplier = 2;

  bool operator==(const FrameGenConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(FrameGenConfig, (), (enabled, engine, multiplier))
constexpr korvel_core::json::RecordOptions json_options(const FrameGenConfig*) { return {.defaults = "*"}; }

struct PlayerConfig {
  std::optional<UpscalerConfig> upscaler;
  bool hardware_decode = false;
  std::optional<std::string> audio_device;
  bool video_sync = true;
  bool show_native_button = false;
  FrameGenConfig framegen;

  bool operator==(const PlayerConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlayerConfig, (),
                      (upscaler, hardware_decode, audio_device, video_sync, show_native_button, framegen))
// upscaler and audio_device have no default in the array form: an array must reach them.
constexpr korvel_core::json::RecordOptions json_options(const PlayerConfig*) {
  return {.defaults = "hardware_decode video_sync show_native_button framegen"};
}

// One extra request header: name, then value. The list keeps order and repeats.
using HeaderPair = std::pair<std::string, std::string>;

struct AppConfig {
  std::string extractor = default_extractor();
  std::uint32_t quality = 2060;
  std::optional<std::string> proxy;
  std::vector<HeaderPair> headers;
  std::uint64_t timeout = 60;
  std::uint64_t cache_ttl = 43200;
  std::optional<std::string> anilib_token;
  std::optional<std::string> shikimori_token;
  std::optional<std::string> shikimori_user;
  DiscordConfig discord;
  MediaConfig media;
  NotifyConfig notify;
  std::uint64_t chunk_size = 1048576;
  bool welcome_seen = false;
  PlayerConfig player;

  // "yummy_anime"
  static std::string default_extractor();

  // Appends the compact JSON form to an answer body (config_json.hpp).
  void serialize_to_body(std::string& body) const;

  bool operator==(const AppConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(AppConfig, (),
                      (extractor, quality, proxy, headers, timeout, cache_ttl, anilib_token, shikimori_token,
                       shikimori_user, discord, media, notify, chunk_size, welcome_seen, player))
// Why a text cannot go into a request header or the proxy's address ("invalid value: a text
// with a line break, ..."), or nothing when it can: CR and LF would start a header of their own,
// NUL would cut it short.
std::optional<std::string_view> header_text_fault(std::string_view text) noexcept;

// Texts that become request headers or the proxy's address (header names and values, the tokens,
// the proxy) hold no CR, LF or NUL.
std::optional<std::string> json_check(const AppConfig& config);
// proxy has no default in the array form: an array must reach it.
constexpr korvel_core::json::RecordOptions json_options(const AppConfig*) {
  return {.defaults = "extractor quality headers timeout cache_ttl anilib_token shikimori_token shikimori_user "
                      "discord media notify chunk_size welcome_seen player"};
}

}  // namespace korvel_parser::config
