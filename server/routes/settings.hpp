// The settings routes under "/api/settings": the configuration read and saved whole, the
// welcome flag, the active site, the AniLib sign-in and sign-out, and outside links opened in
// the system browser through the desktop shell.
#pragma once

#include <array>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::routes::settings {

namespace asio = boost::asio;

// GET "/api/settings": the configuration, tokens included.
asio::awaitable<http::Response> get_settings(http::Request& req, http::RouteContext& ctx);
// POST "/api/settings": a whole configuration, saved and applied; once set, the welcome flag
// stays set.
asio::awaitable<http::Response> save_settings(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// POST "/api/settings/welcome"
asio::awaitable<http::Response> mark_welcome_seen(http::Request& req, http::RouteContext& ctx,
                                                  asio::thread_pool& blocking);
// POST "/api/settings/source": {"source": name}; not saved.
asio::awaitable<http::Response> set_source(http::Request& req, http::RouteContext& ctx);
// POST "/api/settings/anilib-login": the shell's sign-in window.
asio::awaitable<http::Response> anilib_login(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// POST "/api/settings/open-link": {"url": text}, an http(s) link to one of the allowed hosts.
asio::awaitable<http::Response> open_link(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// POST "/api/settings/anilib-logout"
asio::awaitable<http::Response> anilib_logout(http::Request& req, http::RouteContext& ctx,
                                              asio::thread_pool& blocking);
// GET "/api/settings/anilib-token": whether a token is stored, never the token.
asio::awaitable<http::Response> anilib_token_status(http::Request& req, http::RouteContext& ctx);

// The hosts an outside link may go to, each with every subdomain: the donation page, the
// catalogue's web site, the AniLib web site (two names), AniLib's content service, and the site
// the frame-interpolation models come from.
inline constexpr std::array<std::string_view, 6> open_link_hosts = {
    "boosty.to", "shikimori.one", "anilib.me", "animelib.org", "cdnlibs.org", "huggingface.co"};

// Whether a serialised host (lower case) is one of the allowed hosts or below one.
bool open_link_host_allowed(std::string_view host) noexcept;

}  // namespace korvel_server::routes::settings
