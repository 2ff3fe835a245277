/*
 * Turns a presence request into Discord activity JSON and sends it over one kept IPC connection.
 * Publishing and clearing both begin with connect_client, which reuses or replaces the client held
 * in the caller's DiscordRpc; a failed exchange drops that client, so the next call connects
 * afresh. Start times live in a map the caller owns, so the caller looks one up first and passes
 * it to set_presence.
 */
#include "server/player/discord_presence.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace korvel_server::discord {
namespace {

namespace json = korvel_core::json;

auto logger() { return korvel_core::log::logger("korvel_server::discord"); }

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The id goes together with the client, so the pair never names a connection that is gone.
void drop(DiscordRpc& rpc) {
  rpc.client.reset();
  rpc.app_id.clear();
}

}  // namespace

std::string resolve_app_id(const korvel_parser::config::DiscordConfig& config) {
  std::string_view configured = trim(config.app_id);
  if (!configured.empty()) return std::string(configured);
  // The variable is not trimmed, unlike the configured id. Bytes that are not valid UTF-8 count as
  // unset, and the built-in id is used.
  if (const char* env = std::getenv("DISCORD_APP_ID"); env && korvel_core::utf8::is_valid(env)) return env;
  return korvel_parser::config::DiscordConfig::default_app_id();
}

std::int64_t presence_start_for_key(std::map<std::string, std::int64_t>& starts, const std::string& key,
                                    std::int64_t now_ms) {
  // try_emplace leaves an existing entry alone: a key first seen at 1000 still gives 1000 when
  // asked at 5000, so the elapsed time does not restart.
  auto [it, inserted] = starts.try_emplace(key, now_ms);
  return it->second;
}

std::string episode_text(const api::Presence& p) {
  std::string text = fmt::format("Серия {}", p.episode_num);
  if (p.episode_total) text += fmt::format(" из {}", *p.episode_total);
  // Besides hiding the first second, this test keeps negative and NaN times away from the unsigned
  // cast. 3725.9 becomes 3725 and prints as 1:02:05; 307 has no hours and prints as 05:07.
  if (p.time >= 1.0) {
    auto total = static_cast<std::uint64_t>(p.time);
    std::uint64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
    text += h > 0 ? fmt::format(" · {}:{:02}:{:02}", h, m, s) : fmt::format(" · {:02}:{:02}", m, s);
  }
  return text;
}

json::Value activity_for(const api::Presence& p, std::int64_t start_ms) {
  // The browsing form carries the label alone; start_ms, title and poster are ignored.
  if (p.label && !p.label->empty()) return json::Value::object().set("details", *p.label);
  json::Value activity = json::Value::object()
                             .set("details", p.title)
                             .set("state", episode_text(p))
                             .set("timestamps", json::Value::object().set("start", start_ms))
                             .set("type", 3);
  // A poster without an http prefix, such as a relative path, leaves the activity without assets.
  if (p.poster && p.poster->starts_with("http"))
    activity.set("assets", json::Value::object().set("large_image", *p.poster).set("large_text", p.title));
  return activity;
}

std::string presence_event_payload(std::string_view app_id, const api::Presence& p) {
  std::string label = "None";
  if (p.label) {
    std::string quoted;
    for (char c : *p.label) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    label = "Some(\n    \"" + quoted + "\",\n)";
  }
  return fmt::format("{} · key={} · title='{}' · label={} · flush={}", app_id, p.key, p.title, label,
                     p.flush ? "true" : "false");
}

korvel_platform::DiscordIpcClient* connect_client(DiscordRpc& rpc, const std::string& app_id) {
  if (app_id.empty()) return nullptr;
  // The kept client is not probed here; a dead one shows only when an exchange over it fails.
  if (rpc.client && rpc.app_id == app_id) return &*rpc.client;
  auto client = korvel_platform::DiscordIpcClient::connect(app_id);
  // The old client is replaced only after the new one has connected, so a failure here leaves it
  // and its id in place.
  if (!client) return nullptr;
  rpc.client.emplace(std::move(*client));
  rpc.app_id = app_id;
  return &*rpc.client;
}

void set_presence(DiscordRpc& rpc, const std::string& app_id, const api::Presence& presence, std::int64_t start_ms) {
  auto* client = connect_client(rpc, app_id);
  if (!client) return;
  bool browsing = presence.label && !presence.label->empty();
  auto sent = client->set_activity(activity_for(presence, start_ms));
  if (sent) return;
  if (browsing) logger()->debug("discord set_activity (browsing): {}", sent.error().message());
  else logger()->debug("discord set_activity: {}", sent.error().message());
  // This presence is not sent again; the next call opens a new connection.
  drop(rpc);
}

void clear_presence(DiscordRpc& rpc, const std::string& app_id) {
  // Without a kept connection this opens one just to send the clear, and keeps it when that
  // succeeds.
  auto* client = connect_client(rpc, app_id);
  if (!client) return;
  if (!client->clear_activity()) drop(rpc);
}

}  // namespace korvel_server::discord
