/*
 * Assembles the API's request handling in three steps: route_table maps method and path to
 * handlers, build_router attaches the shared state, and the result is wrapped in layers. A request
 * passes through the layers from the outside in, reaches the row that fits it or the fallback, and
 * its answer travels back out through the same layers. Handlers that must wait on slow work are
 * registered through with_blocking, which hands them the blocking pool; the others are registered
 * bare. Both the handlers and the request middleware share ownership of one AppState.
 */
#include "server/routes/table.hpp"

#include <string>

#include <boost/asio/thread_pool.hpp>

#include "server/http/front_end.hpp"
#include "server/http/layers.hpp"
#include "server/http/request_log.hpp"
#include "server/routes/anime.hpp"
#include "server/routes/answers.hpp"
#include "server/routes/cast.hpp"
#include "server/routes/catalog.hpp"
#include "server/routes/debug.hpp"
#include "server/routes/discord.hpp"
#include "server/routes/downloads.hpp"
#include "server/routes/episode.hpp"
#include "server/routes/health.hpp"
#include "server/routes/img.hpp"
#include "server/routes/library.hpp"
#include "server/routes/media.hpp"
#include "server/routes/notify.hpp"
#include "server/routes/ongoing.hpp"
#include "server/routes/player.hpp"
#include "server/routes/search.hpp"
#include "server/routes/settings.hpp"
#include "server/routes/stream.hpp"
#include "server/routes/update.hpp"
#include "server/routes/upscaler.hpp"
#include "server/routes/window.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes {
// The returned layer holds a shared pointer to the state through the lambda, so the state lives at
// least as long as the layer does.
http::Middleware api_layer_middleware(std::shared_ptr<state::AppState> state) {
  // Taken in its own statement because the next one moves state into the lambda, and the order in
  // which call arguments are evaluated is not fixed.
  auto log = state->debug;
  return http::request_log_layer(std::move(log), [state = std::move(state)] {
    // The flag is loaded when the layer calls the lambda, not when the layer is built, so a later
    // switch of debug mode is seen without rebuilding the stack. Relaxed order is enough: no other
    // data is published through this flag.
    return state->debug_mode.load(std::memory_order_relaxed);
  });
}

// A thread_pool cannot be copied, so the wrapped handlers keep referring to the caller's pool,
// which must outlive the router and any service made from it.
http::Router route_table(boost::asio::thread_pool& blocking) {
  http::Router r;

  // Image proxy.
  r.get("/api/img", img::get_image);

  // Native player.
  r.get("/api/player", player::capabilities);
  r.post("/api/player/play", with_blocking(player::play, blocking));
  r.get("/api/player/state", with_blocking(player::state, blocking));
  r.post("/api/player/control", with_blocking(player::control, blocking));

  // Catalogue.
  r.get("/api/catalog", catalog::list);
  // This path also fits the pattern of the next row, with "genres" as the id, so it is registered
  // ahead of it.
  r.get("/api/catalog/genres", catalog::genres);
  r.get("/api/catalog/{id}", catalog::details);
  r.get("/api/catalog/{id}/related", catalog::related);
  r.get("/api/catalog/{id}/match", catalog::match_title);

  // Upscaler profiles and shaders.
  r.get("/api/upscaler/profiles", upscaler_profiles);
  r.get("/api/upscaler/shader/{name}", upscaler_shader);

  // Main-window fullscreen and the mini window.
  r.get("/api/window/fullscreen", window::fullscreen_supported);
  r.post("/api/window/fullscreen", with_blocking(window::fullscreen_set, blocking));
  r.get("/api/window/pip", window::pip_supported);
  r.post("/api/window/pip", with_blocking(window::pip_open, blocking));
  r.post("/api/window/pip/close", with_blocking(window::pip_close, blocking));
  // The session, progress and state rows take no pool: they only read the request and the session
  // kept in the state, while the rows above that call the shell do take it.
  r.get("/api/window/pip/session", window::pip_session);
  r.post("/api/window/pip/progress", window::pip_progress);
  r.get("/api/window/pip/state", window::pip_state);

  // Library.
  r.get("/api/library", with_blocking(library::list, blocking));
  r.get("/api/library/export", with_blocking(library::export_file, blocking));
  r.post("/api/library/import", with_blocking(library::import_file, blocking));
  r.post("/api/library/shikimori/import", with_blocking(library::shikimori_import, blocking));
  r.post("/api/library/shikimori/export", with_blocking(library::shikimori_export, blocking));
  // An id equal to "export" or "import" does not clash with the rows above: those answer GET and
  // POST, these PUT and DELETE.
  r.put("/api/library/{id}", with_blocking(library::save, blocking));
  r.del("/api/library/{id}", with_blocking(library::remove, blocking));

  // Health.
  r.get("/api/health", health::health);

  // Casting.
  r.get("/api/cast/devices", cast::devices);
  r.post("/api/cast/connect", cast::connect);
  r.get("/api/cast/status", cast::status);
  r.post("/api/cast/play", cast::play);
  r.post("/api/cast/control", cast::control);
  r.post("/api/cast/disconnect", cast::disconnect);

  // Updates.
  r.get("/api/update", update::status);
  // No pool here: check and install await the update bridge instead of blocking a thread on it.
  r.post("/api/update/check", update::check);
  r.post("/api/update/install", update::install);
  r.post("/api/update/restart", update::restart);

  // Search, airing titles, titles and episodes of the current site.
  r.get("/api/search", search::search);
  r.get("/api/ongoing", ongoing::ongoing);
  r.get("/api/anime/{id}", anime::anime);
  r.get("/api/anime/{id}/episodes", anime::episodes);
  r.get("/api/episode/{id}", episode::episode);
  r.get("/api/episode/{id}/sources", episode::sources);

  // Stream proxy.
  r.get("/api/stream/{video_id}", stream::get_stream);
  r.get("/api/stream/{video_id}/p", stream::get_part);
  r.get("/api/stream/{video_id}/subs/{index}", stream::get_subtitle);

  // Settings.
  r.get("/api/settings", settings::get_settings);
  r.post("/api/settings", with_blocking(settings::save_settings, blocking));
  r.post("/api/settings/welcome", with_blocking(settings::mark_welcome_seen, blocking));
  r.post("/api/settings/source", settings::set_source);
  r.post("/api/settings/anilib-login", with_blocking(settings::anilib_login, blocking));
  r.post("/api/settings/open-link", with_blocking(settings::open_link, blocking));
  r.post("/api/settings/anilib-logout", with_blocking(settings::anilib_logout, blocking));
  r.get("/api/settings/anilib-token", settings::anilib_token_status);

  // Discord presence.
  r.post("/api/discord/presence", with_blocking(discord::presence, blocking));
  r.get("/api/discord/status", discord::status);

  // Media session.
  r.post("/api/media/state", media::state);

  // Notifications.
  r.get("/api/notifications", notify::list);
  r.post("/api/notifications/read", with_blocking(notify::read, blocking));
  r.post("/api/notifications/clear", with_blocking(notify::clear, blocking));

  // Downloads.
  r.post("/api/downloads/start", downloads::start);
  r.get("/api/downloads", downloads::list);

  // Debug log.
  r.get("/api/debug/events", debug::events);
  r.post("/api/debug/clear", debug::clear);
  r.post("/api/debug/mode", debug::set_mode);
  r.get("/api/debug/status", debug::status);

  r.fallback(http::front_end_fallback(blocking));
  return r;
}

http::Service build_router(std::shared_ptr<state::AppState> state, boost::asio::thread_pool& blocking) {
  http::Router router = route_table(blocking);
  // route_table leaves the router without state, and handlers fetch it through their context, so
  // it is attached before the service is made. The pointer is copied here because the middleware
  // below needs it as well.
  router.attach(state);
  http::Service service = router.service();
  // These strings repeat paths from route_table, so renaming one of those routes means changing it
  // here too. The trailing slash in "/api/stream/" still covers the video, part and subtitle rows,
  // which all continue after it.
  http::AccessOptions access{server_port, {"/api/stream/"}, {"/api/cast/devices", "/api/cast/status", "/api/player/state"}};
  // Each wrap puts a layer around what was built before, so the last one wrapped is the first to
  // see a request. Moving a line changes which layers see an answer given by another.
  service = http::wrap(http::access_layer(access), std::move(service));
  service = http::wrap(api_layer_middleware(std::move(state)), std::move(service));
  service = http::wrap(http::body_limit_layer(http::default_body_limit), std::move(service));
  http::CorsOptions cors;
  // The cross-origin layer gets the same options as the access layer, so both judge by one port
  // and one set of paths. The access layer was given them unmoved above, which leaves them intact
  // to move here.
  cors.access = std::move(access);
  return http::wrap(http::cors_layer(std::move(cors)), std::move(service));
}

}  // namespace korvel_server::routes
