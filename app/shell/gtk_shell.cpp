/*
 * Hosts the application's pages in GTK windows with WebKit views, plus a tray indicator and a
 * separate sign-in window. A page calls a command through the injected bridge; the message handler
 * checks the invoke key, asks the authority whether that window and address may run it, and passes
 * it to app_invoke_handler. Windows are kept by label from creation until their destroy signal,
 * which also informs the shell. GTK must be initialised by open_gtk_display first, and the shell
 * must be attached before a window is made, since the signal handlers reach through it.
 */
#include "app/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log.hpp"

#include "app/context/access.hpp"
#include "app/shell/anilib_login.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "parser/config/config_file.hpp"
#include "parser/net/whatwg_url.hpp"
#include "platform/display.hpp"
#include "server/http/page_policy.hpp"

namespace korvel_ru::app {
namespace {

using korvel_core::Status;
using korvel_core::fail;

std::shared_ptr<spdlog::logger> logger() { return korvel_core::log::logger("korvel_ru::app"); }

// Builds 32 hex digits from two 64-bit halves, each made of two 32-bit draws. The cast comes
// before the shift because shifting a 32-bit value by 32 is undefined, and the zero padding keeps
// the length fixed.
std::string random_key() {
  std::random_device rd;
  return fmt::format("{:016x}{:016x}", (std::uint64_t(rd()) << 32) | rd(), (std::uint64_t(rd()) << 32) | rd());
}

// The page's way to the shell's commands: __KORVEL__.invoke(name, args) gives a promise of the
// answer, or fails with the refusal's text.
// The invoke key goes only into documents of the application's own origin (`own`, as
// `origin_of` writes it): a top-level page of another site in the same view never holds it. The
// check runs at document start, before any of the page's own script.
std::string bridge_script(const std::string& key, const std::string& own) {
  return "(function () { var p = location.protocol; var origin = p + '//' + location.hostname + ':' +"
         " (location.port || (p === 'https:' ? '443' : p === 'http:' ? '80' : '0'));"
         " if (origin !== " + korvel_core::json::to_json(own) + ") return; var key = '" + key +
         "'; Object.defineProperty(window, '__KORVEL__', { value: Object.freeze({ invoke: function (cmd, args) {"
         " return window.webkit.messageHandlers.korvel.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args,"
         " key: key }); } }) }); })();";
}

// Expects tightly packed RGBA, 8 bits a channel, so a row is width * 4 bytes: 128 for an icon 32
// pixels wide. The caller owns the returned pixbuf and must unref it.
GdkPixbuf* pixbuf_of(const Image& image) {
  auto* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                           static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  // The pixbuf holds its own reference to the bytes, which g_bytes_new copied from the image, so
  // neither this reference nor the image has to outlive the call.
  g_bytes_unref(bytes);
  return pixbuf;
}

class GtkWindowSystem;

// What the message handler knows about the sender. The label comes from here and not from the
// message, so a page cannot claim to be another window. The signal connection owns the binding and
// deletes it when it goes away.
struct ViewBinding {
  GtkWindowSystem* owner;
  std::string label;
  WebKitWebView* view;
};

// Apart from post and the first check of request_fullscreen, the methods touch GTK or windows_
// without a lock and belong on the GTK thread.
class GtkWindowSystem final : public WindowSystem {
 public:
  GtkWindowSystem(const AppContext& context, std::function<void(int)> end) : context_(context), end_(std::move(end)) {}

  void attach(Shell* shell) { shell_ = shell; }

  bool exists(std::string_view label) override { return windows_.contains(std::string(label)); }
  void show(std::string_view label) override {
    if (auto* w = find(label)) gtk_widget_show(w->window);
  }
  void focus(std::string_view label) override {
    if (auto* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
  }
  void reload(std::string_view label) override {
    if (auto* w = find(label))
      webkit_web_view_evaluate_javascript(w->view, "location.reload()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Destroying the widget runs the destroy handler set in wrap_view at once, and that erases the
  // map entry. The pointer w is therefore dangling after the call and must not be used again.
  bool destroy(std::string_view label) override {
    auto* w = find(label);
    if (!w) return false;
    gtk_widget_destroy(w->window);
    return true;
  }
  std::optional<Monitor> primary_monitor() override {
    auto* display = gdk_display_get_default();
    auto* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // GDK may know of no primary monitor even when a display is open, so callers have to cope with
    // an empty result.
    if (!monitor) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    int s = gdk_monitor_get_scale_factor(monitor);
    // GDK reports geometry in logical pixels; multiplying by the scale factor gives device pixels.
    // A monitor of 1920 x 1080 at scale 2 is returned as 3840 x 2160, and its origin is scaled the
    // same way.
    return Monitor{r.x * s, r.y * s, r.width * s, r.height * s, double(s)};
  }
  Status create_pip(const PipWindowSettings& settings) override {
    auto made = make_window(std::string(pip_label), settings.title, settings.width, settings.height, settings.min_width,
                            settings.min_height, settings.devtools, settings.init_script, true);
    if (!made) return std::unexpected(made.error());
    auto* window = GTK_WINDOW(made->window);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_keep_above(window, settings.always_on_top);
    // Placed before the window is shown, so that it need not appear elsewhere first. Fractions of
    // a pixel are cut off.
    if (settings.position) gtk_window_move(window, int(settings.position->x), int(settings.position->y));
    webkit_web_view_load_uri(made->view, settings.url.c_str());
    gtk_widget_show_all(made->window);
    if (settings.focused) {
      gtk_window_present(window);
      gtk_widget_grab_focus(GTK_WIDGET(made->view));
    }
    return {};
  }
  bool request_fullscreen(std::string_view label, bool on) override {
    {
      // Looks in live_, the locked copy of the labels, because windows_ has no lock. The lock is
      // released before posting.
      std::lock_guard lock(live_lock_);
      if (!live_.contains(std::string(label))) return false;
    }
    return post([this, label = std::string(label), on] {
      // Looked up again by label: the window may have been destroyed between the check above and
      // the moment the main loop runs this task.
      if (auto* w = find(label)) on ? gtk_window_fullscreen(GTK_WINDOW(w->window)) : gtk_window_unfullscreen(GTK_WINDOW(w->window));
    });
  }
  // Queues the task for the GTK main loop; g_idle_add_full may be called from another thread. The
  // task moves to the heap because it outlives this call, and runs once since the callback removes
  // its source. The destroy notifier frees it, which also covers a source that is removed without
  // having run.
  bool post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }
  Status open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    // The message is copied before the error that owns it is freed.
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(text);
  }
  void exit(int code) override { end_(code); }
  Status build_tray(const std::vector<TrayItem>& menu_items, std::string_view tooltip) override {
    // The indicator takes an icon name or a file path, not pixels. The application's icon is
    // therefore written to the user's runtime folder as a PNG, and this theme name stays in use if
    // there is no icon, the folder cannot be made or the save fails.
    std::string icon = "applications-multimedia";
    if (context_.default_window_icon) {
      auto folder = std::filesystem::path(g_get_user_runtime_dir()) / "korvel";
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      auto path = (folder / "tray-icon.png").string();
      GdkPixbuf* pixbuf = pixbuf_of(*context_.default_window_icon);
      if (!ec && gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)) icon = path;
      g_object_unref(pixbuf);
    }
    indicator_ = app_indicator_new("korvel", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return fail("tray: the indicator could not be made");
    app_indicator_set_title(indicator_, std::string(tooltip).c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : menu_items) {
      GtkWidget* entry = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      if (!item.separator) {
        auto* id = new std::string(item.id);
        // The menu entry owns its id string and deletes it when the entry is finalised, so the
        // activate handler can read it for as long as the entry can be clicked.
        g_object_set_data_full(G_OBJECT(entry), "korvel-id", id, [](gpointer p) { delete static_cast<std::string*>(p); });
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                           auto* id = static_cast<std::string*>(g_object_get_data(G_OBJECT(self), "korvel-id"));
                           static_cast<GtkWindowSystem*>(data)->shell_->on_tray_menu(*id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  bool open_anilib_login(std::string_view title) override {
    // There is at most one sign-in window: a second request retitles the open one and brings it
    // forward, keeping the page it shows.
    if (exists(anilib_label)) {
      if (auto* w = find(anilib_label)) gtk_window_set_title(GTK_WINDOW(w->window), std::string(title).c_str());
      show(anilib_label);
      focus(anilib_label);
      return true;
    }
    auto site = anilib_site();
    // An address that does not parse ends here, before folders or widgets are created.
    if (!korvel_parser::url::parse_web_url(site.home)) return false;
    auto made = make_anilib_window(site, title);
    if (!made) {
      logger()->error("could not open the anilib login window: {}", made.error().full());
      return false;
    }
    return true;
  }

  // The main window, from the context's window settings.
  Status create_main() {
    const auto* settings = context_.description.window(main_label);
    if (!settings) return fail("shell: the context has no main window");
    auto address = window_address(context_.description, *settings);
    if (!address) return fail("shell: the main window's address", address.error());
    // Missing minimum sizes become 0, which wrap_view takes as no minimum, and developer tools
    // stay off unless the settings turn them on.
    std::string url = address->href();
    auto made = make_window(settings->label, settings->title, int(settings->width), int(settings->height),
                            int(settings->min_width.value_or(0)), int(settings->min_height.value_or(0)),
                            settings->devtools.value_or(false), "", true);
    if (!made) return std::unexpected(made.error());
    // Connected before the page loads. A true result from on_close_requested tells GTK the close
    // was handled, so the window is not destroyed; false lets the default handler destroy it.
    g_signal_connect(made->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       return static_cast<GtkWindowSystem*>(data)->shell_->on_close_requested(main_label);
                     }),
                     this);
    webkit_web_view_load_uri(made->view, url.c_str());
    gtk_widget_show_all(made->window);
    return {};
  }

 private:
  struct Win {
    GtkWidget* window;
    WebKitWebView* view;
  };

  Win* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : &it->second;
  }

  // Assembles a view with its scripts, settings and message channel, then wraps it in a window;
  // the caller loads the address and shows it. With own_page set, the view also gets the command
  // bridge, the content security policy and permission to autoplay. Scripts are added before
  // anything loads, so the first document already has them.
  korvel_core::Result<Win> make_window(const std::string& label, const std::string& title, int width, int height,
                                       int min_width, int min_height, bool devtools, const std::string& init_script,
                                       bool own_page) {
    auto* manager = webkit_user_content_manager_new();
    // If the front end has no usable origin the script compares against an empty string, which no
    // page's origin equals, so no document receives the key. The bridge goes into top frames
    // alone, unlike init_script below, which runs in subframes too.
    if (own_page)
      webkit_user_content_manager_add_script(
          manager, webkit_user_script_new(bridge_script(invoke_key_, origin_of(context_front_end(context_)).value_or("")).c_str(),
                                          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    if (!init_script.empty())
      webkit_user_content_manager_add_script(
          manager, webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "korvel", nullptr);
    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, devtools);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    std::string policy = own_page ? korvel_server::http::page_content_security_policy() : std::string();
    // Our page starts playback without a click of its own: the mini window, the next episode,
    // the episode taken back from the native player. WebKit's default lets only silent media
    // start so, and refuses the rest with NotAllowedError.
    auto* websites = own_page ? webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)
                              : webkit_website_policies_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, "settings",
                                              settings, "website-policies", websites, "default-content-security-policy",
                                              policy.empty() ? nullptr : policy.c_str(), nullptr));
    // The view took its own references to these three objects, so the local ones are dropped here.
    // The manager is still valid for the signal connection below because the view keeps it alive.
    g_object_unref(websites);
    g_object_unref(settings);
    g_object_unref(manager);
    auto* binding = new ViewBinding{this, label, view};
    g_signal_connect_data(manager, "script-message-with-reply-received::korvel", G_CALLBACK(&on_message), binding,
                          [](gpointer p, GClosure*) { delete static_cast<ViewBinding*>(p); }, GConnectFlags(0));

    return wrap_view(label, title, width, height, min_width, min_height, view);
  }

  // A top-level window around the view, known by its label until it is destroyed.
  Win wrap_view(const std::string& label, const std::string& title, int width, int height, int min_width,
                int min_height, WebKitWebView* view) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    // If just one minimum is given, the other is passed on as 0.
    if (min_width > 0 || min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = min_width;
      hints.min_height = min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (context_.default_window_icon) {
      GdkPixbuf* icon = pixbuf_of(*context_.default_window_icon);
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    auto* name = new std::string(label);
    g_object_set_data_full(G_OBJECT(window), "korvel-label", name, [](gpointer p) { delete static_cast<std::string*>(p); });
    // Runs however the window goes, whether by the user or through destroy. The label is copied
    // first, then removed from both collections before the shell hears of it, so that exists
    // already answers false inside on_destroyed and a window of the same label could be made
    // again.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer data) {
                       auto* owner = static_cast<GtkWindowSystem*>(data);
                       std::string label = *static_cast<std::string*>(g_object_get_data(G_OBJECT(self), "korvel-label"));
                       owner->windows_.erase(label);
                       {
                         std::lock_guard lock(owner->live_lock_);
                         owner->live_.erase(label);
                       }
                       owner->shell_->on_destroyed(label);
                     }),
                     this);
    // Both collections are filled before the window is returned, and the destroy handler empties
    // both. A change to one must be made to the other, or request_fullscreen and find would
    // disagree about which windows exist.
    windows_[label] = Win{window, view};
    {
      std::lock_guard lock(live_lock_);
      live_.insert(label);
    }
    return Win{window, view};
  }

  // Builds the sign-in view apart from make_window: it has its own storage and web context, and
  // neither the command bridge nor the korvel message handler, so the site's pages have no channel
  // to the shell's commands. A folder that cannot be made or restricted stops the sign-in before a
  // view exists.
  korvel_core::Status make_anilib_window(const AnilibSite& site, std::string_view title) {
    namespace fs = std::filesystem;
    // The site's cookies and storage stay between sign-ins, readable by the user alone.
    fs::path folder = korvel_parser::config::config_dir() / std::string(anilib_data_folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("anilib login: cannot make " + folder.string() + ": " + ec.message());
    // Replaces the mode with owner-only access (0700) before WebKit is given the paths, so cookies
    // and storage are written beneath a folder already closed to other users. It is applied on
    // each opening, which also tightens a folder that existed before.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail("anilib login: cannot restrict " + folder.string() + ": " + ec.message());
    auto* data = webkit_website_data_manager_new("base-data-directory", (folder / "data").c_str(), "base-cache-directory",
                                                 (folder / "cache").c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 (folder / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // A web context of its own keeps the site's cookies and cache out of the context that the
    // application's windows use.
    auto* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    auto* manager = webkit_user_content_manager_new();
    PipWindowSettings defaults;  // the same context-menu script as the mini window
    for (const std::string& script : {defaults.init_script, anilib_login_script(site)})
      webkit_user_content_manager_add_script(
          manager, webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_user_agent(settings, std::string(anilib_user_agent).c_str());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              manager, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(manager);
    g_object_unref(web_context);
    auto* filter = new AnilibFilter{this, site};
    // The filter must be connected before the first load below, so that the home page already
    // passes through it. It holds its own copy of the site, and the connection deletes it together
    // with the view's handlers.
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(&on_anilib_policy), filter,
                          [](gpointer p, GClosure*) { delete static_cast<AnilibFilter*>(p); }, GConnectFlags(0));
    auto win = wrap_view(std::string(anilib_label), std::string(title), 1100, 760, 480, 400, view);
    gtk_window_set_position(GTK_WINDOW(win.window), GTK_WIN_POS_CENTER);
    webkit_web_view_load_uri(view, site.home.c_str());
    gtk_widget_show_all(win.window);
    return {};
  }

  // Carried by the policy signal, which hands its callback a single pointer.
  struct AnilibFilter {
    GtkWindowSystem* owner;
    AnilibSite site;
  };

  static gboolean on_anilib_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    // Response decisions are left to WebKit: FALSE means not handled, so its default applies.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* filter = static_cast<AnilibFilter*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char* current = webkit_web_view_get_uri(view);
    // WebKit can give a null address, for instance before a first page has loaded; the filter then
    // sees an empty string.
    auto verdict = on_anilib_navigation(filter->site, target ? target : "", current ? current : "");
    using Level = NavigationDecision::Level;
    if (verdict.level == Level::info) logger()->info("{}", verdict.log);
    if (verdict.level == Level::warn) logger()->warn("{}", verdict.log);
    if (verdict.token) {
      auto stored = store_anilib_token(filter->owner->shell_->app(), *verdict.token);
      if (stored == TokenStore::stored) logger()->info("{}", token_store_log(stored));
      else logger()->error("{}", token_store_log(stored));
      auto* owner = filter->owner;
      // The window is closed from a later turn of the main loop, because destroying it here would
      // tear down the view and this filter while WebKit is still inside the signal. The task
      // captures owner instead of filter for the same reason, and checks the label again in case
      // the user has closed the window meanwhile.
      owner->post([owner] {
        if (owner->exists(anilib_label)) owner->destroy(anilib_label);
      });
    }
    if (verdict.allow) return FALSE;
    // Returning TRUE claims the decision, so it has to be settled here: ignore cancels the
    // navigation.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Answers one invoke call from a page. The order matters: the key is checked before the rest of
  // the message is read, then the authority decides, and only then does the command run. Each path
  // returns TRUE to tell WebKit that the reply is taken care of.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* binding = static_cast<ViewBinding*>(data);
    auto* self = binding->owner;
    char* text = jsc_value_to_json(value, 0);
    // A value with no JSON form is parsed as null, which is not an object and so fails the key
    // check.
    auto message = korvel_core::json::parse(text ? text : "null");
    g_free(text);
    const korvel_core::json::Value* key = message && message->is_object() ? message->find("key") : nullptr;
    // A key that is missing, not a string or different ends up here alike.
    if (!key || key->as_string() != std::optional<std::string_view>(self->invoke_key_)) {
      std::fputs("korvel: a web-view command without the shell's invoke key was dropped\n", stderr);
      // No answer at all: the reply is held, unanswered, so the page's call never settles. A
      // page that keeps trying cannot make the shell hold more than a few.
      self->unanswered_.push_back(webkit_script_message_reply_ref(reply));
      // The 33rd held reply pushes out the oldest, so 32 remain. Each entry owns one reference,
      // released as it leaves the queue.
      if (self->unanswered_.size() > 32) {
        webkit_script_message_reply_unref(self->unanswered_.front());
        self->unanswered_.pop_front();
      }
      return TRUE;
    }
    const auto* cmd = message->find("cmd");
    // A missing or non-string name becomes an empty one and takes the normal path through the
    // authority; missing arguments become an empty object.
    std::string command(cmd && cmd->is_string() ? *cmd->as_string() : "");
    const auto* args_ptr = message->find("args");
    korvel_core::json::Value args = args_ptr ? *args_ptr : korvel_core::json::Value::object();
    const char* uri = webkit_web_view_get_uri(binding->view);
    std::string front_end = context_front_end(self->context_);
    // Judged by the label from the binding and the address the view shows now, not by anything the
    // page says about itself.
    auto decision = decide_invocation(self->authority_lock_, *self->context_.authority, front_end, command,
                                      binding->label, binding->label, uri ? uri : "");
    if (!decision.run) {
      logger()->debug("command {} from {} refused: {}", command, binding->label, decision.refusal);
      webkit_script_message_reply_return_error_message(reply, decision.refusal.c_str());
      return TRUE;
    }
    auto answer = app_invoke_handler(self->shell_->app(), command, args);
    // An empty answer means the handler does not know the name, while an answer that is not ok
    // carries the command's own error. Both reject the page's promise.
    if (!answer) {
      webkit_script_message_reply_return_error_message(reply, not_found_text(command).c_str());
    } else if (!answer->ok) {
      webkit_script_message_reply_return_error_message(reply, answer->error.c_str());
    } else {
      // The result is built in the same script context the message came from, and the local
      // reference is dropped once the reply has been given it.
      auto* result = jsc_value_new_from_json(jsc_value_get_context(value), answer->json.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    }
    logger()->debug("command {} from {} answered", command, binding->label);
    return TRUE;
  }

  // Release builds use the release address, others the development one. The bridge script and the
  // authority check both take it from here, so the origin that receives the key is also the one
  // commands are judged against.
  static std::string context_front_end(const AppContext& context) {
#ifdef NDEBUG
    return context.description.front_end.release_address.href();
#else
    return context.description.front_end.dev_address.href();
#endif
  }

  // Held by reference, so the context must outlive this object; run_gtk_shell keeps it as its own
  // parameter while the main loop runs.
  const AppContext& context_;
  std::function<void(int)> end_;
  // Null until attach. The tray, close, destroy, policy and message handlers use it without a
  // check.
  Shell* shell_ = nullptr;
  // Made once per run and shared by the windows that carry the bridge. A reloaded page gets the
  // same key again, as the script is injected into each new document.
  std::string invoke_key_ = random_key();
  std::mutex authority_lock_;
  // A map keeps the addresses of its entries when others are added or removed, so a pointer from
  // find holds until that very window is destroyed.
  std::map<std::string, Win> windows_;
  // Guards live_, the set of labels that request_fullscreen may read away from the GTK thread.
  std::mutex live_lock_;
  std::set<std::string> live_;
  AppIndicator* indicator_ = nullptr;
  std::deque<WebKitScriptMessageReply*> unanswered_;
};

}  // namespace

bool open_gtk_display() {
  // Without a named display there is nothing to connect to, so GTK is not tried. gtk_init_check
  // reports a failed connection as false, where gtk_init would end the process.
  if (!korvel_platform::display_named()) return false;
  return gtk_init_check(nullptr, nullptr);
}

// Blocks in the GTK main loop until it quits, then ends the process with code 0. An error from
// making the main window or from the shell's setup is returned before the loop starts, and
// end_process is not called here in that case.
Status run_gtk_shell(AppState app, AppContext context, std::function<void(int)> end_process) {
  auto windows = std::make_shared<GtkWindowSystem>(context, end_process);
  Shell shell(windows, std::move(app));
  // The two refer to each other: the shell shares ownership of the window system, which holds a
  // plain pointer back. It has to be set before create_main, whose handlers use it.
  windows->attach(&shell);
  if (auto main = windows->create_main(); !main) return main;
  if (auto ready = shell.setup(); !ready) return ready;
  logger()->info("desktop shell started");
  gtk_main();
  end_process(0);
  return {};
}

}  // namespace korvel_ru::app
