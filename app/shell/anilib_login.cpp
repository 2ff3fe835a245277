/*
 * Obtains an access token from a sign-in page shown in a web window and saves it in the
 * configuration. The injected script spots a token on the page, checks it against the account
 * address and opens an about: address whose fragment carries it. on_anilib_navigation judges each
 * address, refuses that one and returns the token, which store_anilib_token cleans and saves. The
 * script and the C++ code share the fragment markers "korvel-token:" and "korvel-tried:", so a
 * marker changed on one side must change on the other.
 */
#include "app/shell/anilib_login.hpp"

#include "app/context/access.hpp"
#include "core/json/writer.hpp"
#include "parser/config/endpoints.hpp"
#include "parser/net/whatwg_url.hpp"
#include "parser/text/regex.hpp"

namespace korvel_ru::app {
namespace {

namespace url = korvel_parser::url;

using korvel_parser::regex::trim_white_space;
std::string_view trim(std::string_view s) { return trim_white_space(s); }

std::string_view strip_bearer(std::string_view s) {
  // Trimming first keeps leading white space from hiding the prefix. The loop drops repeats:
  // "Bearer Bearer abc" gives "abc". A bare "Bearer " is trimmed to "Bearer", which no longer
  // matches and later fails the length check.
  s = trim(s);
  while (s.starts_with("Bearer ")) s.remove_prefix(7);
  return s;
}

// The same characters as TOKEN in the login script; keep the two alike, or a token the script
// delivers would be refused here.
bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("._~+/-=|").find(c) != std::string_view::npos;
}

bool is_local_server(const url::WebUrl& u) {
  // An address without a port gets its scheme's default, so plain http counts as 80 and does not
  // match.
  std::uint16_t port = u.port.value_or(u.scheme == "https" ? 443 : 80);
  const std::string host = u.host.value_or("");
  return port == 10300 && (host == "127.0.0.1" || host == "localhost" || host == "[::1]");
}

// Quotes an address as a string literal for the script, so that a quote or backslash in it cannot
// end the literal early.
std::string json_string(std::string_view s) {
  std::string out;
  korvel_core::json::append_quoted(out, s);
  return out;
}

}  // namespace

std::optional<std::string> clean_anilib_token(std::string_view text) {
  // The outer trim removes extra spaces left after the prefix, as in "Bearer   abc". White space
  // inside the token is kept here and makes the check below refuse the whole text.
  auto token = trim(strip_bearer(text));
  if (token.size() < 20) return std::nullopt;
  for (char c : token)
    if (!token_char(c)) return std::nullopt;
  return std::string(token);
}

AnilibSite anilib_site() {
  auto e = korvel_parser::endpoints::current();
  // The slash is added here, so the configured addresses are expected to end without one.
  return {e->anilib_me + "/", e->anilib_me_mirror + "/", e->anilib_me_api + "/api/auth/me"};
}

// Decides by scheme: about: may carry a token, http and https are ordinary pages, and any other
// scheme is refused. Nothing is saved here; the caller gets the token, the log text and its level.
NavigationDecision on_anilib_navigation(const AnilibSite& site, std::string_view target, std::string_view current) {
  using Level = NavigationDecision::Level;
  auto parsed = url::parse_web_url(target);
  if (!parsed) return {false, std::nullopt, "anilib login: blocked an address that does not parse", Level::warn};
  // The fragment as written: a browser's own form of the address may encode the space of
  // "Bearer " as %20, which is read back here, and nothing else is decoded.
  auto hash = target.find('#');
  std::string fragment(hash == std::string_view::npos ? std::string_view() : target.substr(hash + 1));
  if (parsed->scheme == "about") {
    // The marker is 13 characters long. A fragment of just the marker gives an empty token, which
    // store_anilib_token finds too short.
    if (fragment.size() >= 13 && fragment.starts_with("korvel-token:")) {
      // Only the sign-in site (or its mirror) may hand over a token.
      auto from = origin_of(current);
      // The empty case is tested first, because a page without an origin would otherwise equal a
      // site address without one.
      if (!from || (from != origin_of(site.home) && from != origin_of(site.mirror)))
        return {false, std::nullopt, "anilib: ignored a token offered by a page that is not the sign-in site", Level::warn};
      // One prefix in the browser's form; what follows is the token, whatever it holds, and
      // store_anilib_token judges it.
      std::string token = fragment.substr(13);
      // "Bearer%20" is 9 characters, so "Bearer%20abc" becomes "Bearer abc" and strip_bearer can
      // then remove the prefix.
      if (token.starts_with("Bearer%20")) token = "Bearer " + token.substr(9);
      return {false, std::move(token), "", Level::none};
    }
    return {};
  }
  if (parsed->scheme == "http" || parsed->scheme == "https") {
    // Tested before the marker below, so a "korvel-tried:" fragment does not let a local address
    // through.
    if (is_local_server(*parsed))
      return {false, std::nullopt, "anilib login: blocked a navigation to the local server", Level::warn};
    // The script adds this marker when it leaves a block page; the navigation goes ahead and the
    // marker only brings a log line.
    if (fragment.size() >= 13 && fragment.starts_with("korvel-tried:")) {
      auto home = url::parse_web_url(site.home);
      std::string home_host = home && home->host ? *home->host : "";
      return {true, std::nullopt,
              "anilib login: " + home_host + " was blocked, continuing on " + parsed->host.value_or(""), Level::info};
    }
    return {};
  }
  return {false, std::nullopt, "anilib login: blocked non-http navigation (" + parsed->scheme + ")", Level::warn};
}

TokenStore store_anilib_token(const AppState& app, std::string_view token) {
  // Cleaning comes first, so an invalid token leaves the saved configuration untouched.
  auto clean = clean_anilib_token(token);
  if (!clean) return TokenStore::invalid;
  auto next = app.shared_state->config();
  next.anilib_token = *clean;
  return app.shared_state->set_config(next) ? TokenStore::stored : TokenStore::not_saved;
}

std::string_view token_store_log(TokenStore outcome) {
  switch (outcome) {
    case TokenStore::stored: return "anilib: captured the Bearer token";
    case TokenStore::invalid: return "anilib: captured a token that is not a valid bearer token; nothing was saved";
    // Shares the return after the switch, which also covers a value outside the enumerators.
    case TokenStore::not_saved: break;
  }
  return "anilib: captured a token but could not save the config";
}

// The script reads tokens from Authorization headers set through XMLHttpRequest or fetch, and each
// second from local and session storage, skipping keys that mention "refresh". A separate timer
// looks for a block page: if HOME is blocked, its host name joins the tried list and the window
// moves to MIRROR with that list in the fragment; if MIRROR is blocked too, no address is left and
// the window stays.
std::string anilib_login_script(const AnilibSite& site) {
  // The enclosing function lets the origin check below leave the script with a plain return.
  std::string s = "(function () {\n'use strict';\n";
  s += "var HOME = " + json_string(site.home) + ", MIRROR = " + json_string(site.mirror) +
       ", ME = " + json_string(site.account) + ";\n";
  // The order inside matters. Popup handling precedes the origin check, so it also works on other
  // sites' pages. realFetch is kept before window.fetch is replaced, so the check made by confirm
  // does not pass through the wrapper. A token stays in checked after success, 401 or 403; other
  // failures, including the 6-second abort, remove it so that a later scan can retry. delivered
  // falls back after 2 seconds, since the refused navigation leaves the page running.
  s += R"js(
function quiet(f) { return function () { try { return f.apply(this, arguments); } catch (e) { return undefined; } }; }
// Keep popups in this window.
quiet(function () {
  window.open = function (address) {
    try { if (typeof address === 'string' && address && address.indexOf('about:') !== 0) location.href = address; } catch (e) {}
    return window;
  };
  document.addEventListener('click', quiet(function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (a && a.target === '_blank') a.target = '_self';
  }), true);
})();
// The tokens of the sign-in site's pages only: another site's, and what it keeps, never leave
// the window.
if ([HOME, MIRROR].map(function (m) { return new URL(m).origin; }).indexOf(location.origin) < 0) return;
var BEARER = /^bearer\s+([\s\S]+)$/i, TOKEN = /^[A-Za-z0-9._~+\/=|-]{20,}$/;
var JWT = /eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/;
var checked = {}, delivered = false;
function deliver(token) {
  if (delivered) return;
  delivered = true;
  location.href = 'about:blank#korvel-token:' + token;
  setTimeout(function () { delivered = false; }, 2000);
}
function confirm(token) {
  if (!token || checked[token]) return;
  checked[token] = true;
  try {
    var ctl = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = setTimeout(function () { if (ctl) ctl.abort(); }, 6000);
    realFetch(ME, { headers: { Authorization: 'Bearer ' + token, Accept: 'application/json' }, credentials: 'omit',
                    signal: ctl ? ctl.signal : undefined })
      .then(function (r) {
        clearTimeout(timer);
        if (r.ok) deliver(token);
        else if (r.status !== 401 && r.status !== 403) delete checked[token];
      }, function () { clearTimeout(timer); delete checked[token]; });
  } catch (e) { delete checked[token]; }
}
function fromHeader(value) {
  if (typeof value !== 'string') return null;
  var m = BEARER.exec(value.trim());
  if (!m) return null;
  var t = m[1].trim();
  if (t.charAt(0) === '"') t = t.slice(1);
  if (t.charAt(t.length - 1) === '"') t = t.slice(0, -1);
  return TOKEN.test(t) ? t : null;
}
var realFetch = window.fetch ? window.fetch.bind(window) : null;
quiet(function () {
  var set = XMLHttpRequest.prototype.setRequestHeader;
  XMLHttpRequest.prototype.setRequestHeader = function (name, value) {
    try { if (String(name).toLowerCase() === 'authorization') confirm(fromHeader(value)); } catch (e) {}
    return set.apply(this, arguments);
  };
})();
if (realFetch) quiet(function () {
  window.fetch = function (input, init) {
    try {
      var h = init && init.headers, v = null;
      if (h && typeof Headers === 'function' && h instanceof Headers) v = h.get('Authorization') || h.get('authorization');
      else if (Array.isArray(h)) h.forEach(function (p) { if (p && String(p[0]).toLowerCase() === 'authorization') v = p[1]; });
      else if (h && typeof h === 'object') Object.keys(h).forEach(function (k) { if (k.toLowerCase() === 'authorization') v = h[k]; });
      confirm(fromHeader(v));
    } catch (e) {}
    return realFetch.apply(window, arguments);
  };
})();
function scan(store) {
  try {
    for (var i = 0; i < store.length; i++) {
      var key = store.key(i);
      if (!key || /refresh/i.test(key)) continue;
      var value = store.getItem(key);
      if (!value) continue;
      var m = JWT.exec(value);
      if (m) return m[0];
    }
  } catch (e) {}
  return null;
}
var scanner = quiet(function () {
  if (delivered) return;
  var found = scan(window.localStorage) || scan(window.sessionStorage);
  if (found) confirm(found);
});
scanner();
var scanTimer = setInterval(function () { if (delivered) clearInterval(scanTimer); else scanner(); }, 1000);
// A block page sends the window to the first mirror not yet tried.
var tried = quiet(function () {
  var f = location.hash || '', at = f.indexOf('korvel-tried:');
  if (at < 0) return [];
  var rest = f.slice(at + 13), end = rest.search(/[&#]/);
  if (end >= 0) rest = rest.slice(0, end);
  return decodeURIComponent(rest).split(',').filter(Boolean);
})() || [];
var blocked = quiet(function () {
  var text = ((document.body || document.documentElement || {}).innerText || '').slice(0, 5000).toLowerCase();
  return /sorry,\s*you have been blocked/.test(text) || text.indexOf('you are unable to access') >= 0 ||
    text.indexOf('attention required') >= 0;
});
var blockTimer = setInterval(quiet(function () {
  if (delivered) { clearInterval(blockTimer); return; }
  if (!blocked()) return;
  clearInterval(blockTimer);
  if (tried.indexOf(location.hostname) < 0) tried.push(location.hostname);
  var next = [HOME, MIRROR].filter(function (m) { return tried.indexOf(new URL(m).hostname) < 0; })[0];
  if (next) location.replace(next + '#korvel-tried:' + encodeURIComponent(tried.join(',')));
}), 800);
})();
)js";
  return s;
}

}  // namespace korvel_ru::app
