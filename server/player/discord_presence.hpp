// What is being watched, published as the Discord client's rich presence: the application id,
// the activity forms, the start time of each presence key and the one kept connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "parser/config/config.hpp"
#include "server/api/discord.hpp"
#include "server/state/discord_state.hpp"

namespace korvel_server::discord {

// The configured id trimmed when not blank, else $DISCORD_APP_ID as set, else the built-in id.
std::string resolve_app_id(const korvel_parser::config::DiscordConfig& config);

// The key's start time in Unix milliseconds, the current time stored first for a new key.
std::int64_t presence_start_for_key(std::map<std::string, std::int64_t>& starts, const std::string& key,
                                    std::int64_t now_ms);

// "Серия 5 из 12 · 05:07"
std::string episode_text(const api::Presence& presence);
// The browsing form when the label is not empty, else the watching form.
korvel_core::json::Value activity_for(const api::Presence& presence, std::int64_t start_ms);
// The debug event's payload for one request.
std::string presence_event_payload(std::string_view app_id, const api::Presence& presence);

// The connection for the id: the kept one when it was made for exactly this id, else a new one
// (the old dropped on success); null when no Discord client answers.
korvel_platform::DiscordIpcClient* connect_client(DiscordRpc& rpc, const std::string& app_id);
// Publish or clear; a failed exchange drops the connection. Never fails.
void set_presence(DiscordRpc& rpc, const std::string& app_id, const api::Presence& presence, std::int64_t start_ms);
void clear_presence(DiscordRpc& rpc, const std::string& app_id);

}  // namespace korvel_server::discord
