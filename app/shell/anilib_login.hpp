// The AniLib sign-in window's logic: which navigations it lets through, how a delivered token
// is cleaned and checked, storing it, and the script that finds the token in the site's pages.
// The user signs in on the site itself; Korvel never sees the password.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_state.hpp"

namespace korvel_ru::app {

inline constexpr std::string_view anilib_window_title = "Korvel - Вход в anilib";
inline constexpr std::string_view anilib_window_title_en = "Korvel - Sign in to anilib";
// The title in the page's language: English for "en", the Russian one otherwise.
constexpr std::string_view anilib_window_title_in(std::string_view language) {
  return language == "en" ? anilib_window_title_en : anilib_window_title;
}
inline constexpr std::string_view anilib_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36 Edg/131.0.0.0";
inline constexpr std::string_view anilib_data_folder = "anilib-webview";

// Trimmed, "Bearer " prefixes removed, trimmed again; nothing unless 20 or more characters of
// A-Z a-z 0-9 . _ ~ + / - = | (so never a line break or another header-breaking byte).
std::optional<std::string> clean_anilib_token(std::string_view text);

// The sign-in site: its home page, its mirror's, and its account endpoint.
struct AnilibSite {
  std::string home;    // "https://anilib.me/"
  std::string mirror;  // the mirror's home page
  std::string account; // "https://api.../api/auth/me"
};
// From the AniLib addresses in use (endpoints.toml may move them).
AnilibSite anilib_site();

struct NavigationDecision {
  bool allow = true;
  std::optional<std::string> token;  // a delivered token (not yet checked): store it, then close
  std::string log;                   // a line for the log, with its level below ("" for none)
  enum class Level { none, info, warn, error } level = Level::none;
};

// The navigation filter of the sign-in window: `target` is the address about to load,
// `current` the page the window shows now. A token is taken only while the window shows a page
// of the sign-in site or its mirror; the local server's pages are never loaded in it.
NavigationDecision on_anilib_navigation(const AnilibSite& site, std::string_view target, std::string_view current);

enum class TokenStore { stored, invalid, not_saved };
// Saves the token into the configuration (file first, then the running copy and the token
// holder), unless it is not a valid token (clean_anilib_token) or the save fails.
TokenStore store_anilib_token(const AppState& app, std::string_view token);
// The log line of an outcome; it never holds the token.
std::string_view token_store_log(TokenStore outcome);

// The script injected at the start of every page of the window: it keeps popups in the window,
// and on pages of the sign-in site and its mirror looks for the site's token.
std::string anilib_login_script(const AnilibSite& site);

}  // namespace korvel_ru::app
