// Linux backend: GTK 3 and WebKitGTK 4.1.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../../core/asset_server.hpp"
#include "../../core/log.hpp"
#include "../../core/permissions.hpp"
#include "../platform.hpp"
#include "g_object_ptr.hpp"

namespace qv::platform {
namespace {

using gtk::adopt;
using gtk::g_bytes_ptr;
using gtk::g_error_ptr;
using gtk::g_object_ptr;
using gtk::g_string_ptr;
using gtk::retain;

// Refuses the request unless it was explicitly granted: an exception or an
// early return can never leave a permission silently pending or allowed.
class PendingPermission {
 public:
  // retain adds a reference of its own, so the request stays alive until the destructor or grant()
  // answers it.
  explicit PendingPermission(WebKitPermissionRequest* request) : request_(retain(request)) {}
  PendingPermission(const PendingPermission&) = delete;
  PendingPermission& operator=(const PendingPermission&) = delete;
  // on_permission builds this on the stack, so every path out of it, including an exception, ends
  // with the request answered exactly once.
  ~PendingPermission() {
    if (!answered_) webkit_permission_request_deny(request_.get());
  }
  void grant() {
    webkit_permission_request_allow(request_.get());
    answered_ = true;
  }

 private:
  g_object_ptr<WebKitPermissionRequest> request_;
  bool answered_ = false;
};

// Maps a WebKit request subclass to the kinds that decide_permission judges. A display-device
// media request counts as screen alone, whatever its audio and video flags. Otherwise audio adds
// microphone and video adds camera; both can appear, and neither gives an empty list.
std::vector<Permission> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {Permission::screen};
    std::vector<Permission> kinds;
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(Permission::microphone);
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(Permission::camera);
    return kinds;
  }
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {Permission::notifications};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {Permission::media_device_info};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {Permission::geolocation};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {Permission::pointer_lock};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {Permission::clipboard_read};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {Permission::media_key_system};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {Permission::website_data_access};
  // Any request type not checked above is reported as unknown, leaving its fate to
  // decide_permission.
  return {Permission::unknown};
}

// The text is always passed as a "%s" argument, so a '%' in a log message is never read as a
// format directive.
void route_log_to_glib() {
  log::set_sink([](log::Level level, std::string_view message) {
    const auto text = std::string(message);
    switch (level) {
      case log::Level::debug: g_debug("%s", text.c_str()); break;
      case log::Level::info: g_message("%s", text.c_str()); break;
      case log::Level::warning: g_warning("%s", text.c_str()); break;
      // Errors go straight to stderr with a program prefix; g_error would abort the process.
      case log::Level::error: g_printerr("quorvane: %s\n", text.c_str()); break;
    }
  });
}

// The signal callbacks below receive `this` as user data and reach the context through context_.
// Both this object and the context must therefore outlive run(), which holds for run_shell's local
// context.
class GtkWebKitBackend final : public Backend {
 public:
  Result<Ok> run(const AppContext& context) override {
    // Borrowed and valid only while run() is on the stack; every callback dereferences it without
    // a null check.
    context_ = &context;
    route_log_to_glib();
    // Names the X11 WM_CLASS and the Wayland app id after the identifier, which
    // is what the installed desktop entry matches.
    g_set_prgname(std::string(context.identity.identifier).c_str());
    g_set_application_name(std::string(context.identity.product_name).c_str());

    const auto id = std::string(context.identity.identifier);
    // adopt takes over the reference gtk_application_new returns. A null result ends run() before
    // any signal is connected.
    app_ = adopt(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    if (!app_) return Error{"cannot create the GTK application"};
    // The unary + turns the captureless lambda into a plain function pointer that G_CALLBACK can
    // cast.
    g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                       static_cast<GtkWebKitBackend*>(self)->activate();
                     }),
                     this);
    // No arguments are handed over: the program takes no options of its own.
    const int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    // Tears down after the loop: the view pointer is only cleared because the window owns the
    // view, then the web context and the application drop their references.
    web_view_ = nullptr;
    web_context_.reset();
    app_.reset();
    // A failure recorded by fail() takes precedence over the status, because activate() quits the
    // loop after a failure and the loop may still report 0.
    if (!failure_.empty()) return Error{failure_};
    if (status != 0) return Error{"the event loop ended with status " + std::to_string(status)};
    return Ok{};
  }

 private:
  void activate() {
    // A second launch while the program runs lands here: show the one window.
    if (window_) {
      gtk_window_present(GTK_WINDOW(window_));
      return;
    }
    // The window is built only if the web context was, by short-circuit. On either failure the
    // message is already in failure_, and quitting ends g_application_run so run() can return it.
    if (!create_web_context() || !create_window()) g_application_quit(G_APPLICATION(app_.get()));
  }

  // Profile directories are keyed by the identifier under the XDG user data and cache directories,
  // for example ~/.local/share/<identifier> for data.
  bool create_web_context() {
    const auto id = std::string(context_->identity.identifier);
    // g_string_ptr frees the string that g_build_filename allocates.
    g_string_ptr data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
    g_string_ptr cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
    auto manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                                  data_dir.get(), "base-cache-directory",
                                                                  cache_dir.get(), nullptr)));
    if (!manager) return fail("cannot create the web view's profile");
    // Every later step uses web_context_, so a null result stops here with a recorded failure.
    web_context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    if (!web_context_) return fail("cannot create the web context");
    // The 4.1 API leaves the bubblewrap sandbox of the web processes off unless
    // asked; the window shows remote content, so ask. (It works as root too:
    // bubblewrap sets up its own user namespace.)
    webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);

    // Cookies live beside local storage so that a session survives a restart.
    g_string_ptr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
    // The cookie database sits at <data dir>/cookies.sqlite, inside the same per-identifier
    // directory as the other website data.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // Every request for the application scheme is routed to serve(), with `this` as user data and
    // no destroy notifier.
    const auto scheme = context_->app_scheme;
    webkit_web_context_register_uri_scheme(
        web_context_.get(), scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkWebKitBackend*>(self)->serve(request); }, this,
        nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_.get());
    // WebKit then treats pages of the application scheme as secure and lets them take part in CORS
    // requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    // WebKit leaves remembering notification permission to the embedder. Seeding
    // it makes Notification.permission read "granted" for the service origin
    // from the first page load of every start; other origins stay undecided
    // and any request of theirs is refused in on_permission.
    g_signal_connect(web_context_.get(), "initialize-notification-permissions",
                     G_CALLBACK(+[](WebKitWebContext* web_context, gpointer self) {
                       static_cast<GtkWebKitBackend*>(self)->seed_notification_permission(web_context);
                     }),
                     this);
    return true;
  }

  // Does nothing unless notifications is among the granted kinds. Otherwise only the single
  // granted_origin is seeded as allowed.
  void seed_notification_permission(WebKitWebContext* web_context) {
    if (std::ranges::find(context_->permissions.granted_kinds, Permission::notifications) ==
        context_->permissions.granted_kinds.end())
      return;
    const auto& origin_text = context_->permissions.granted_origin;
    const std::unique_ptr<WebKitSecurityOrigin, decltype(&webkit_security_origin_unref)> origin(
        webkit_security_origin_new_for_uri(origin_text.c_str()), webkit_security_origin_unref);
    // The list only borrows the origin pointer, and g_list_free releases only the list nodes. The
    // list is declared after the origin, so it is destroyed first, and the origin is then unref'd
    // by its own holder.
    const std::unique_ptr<GList, decltype(&g_list_free)> allowed(g_list_append(nullptr, origin.get()), g_list_free);
    // The null argument means no origin is seeded as disallowed.
    webkit_web_context_initialize_notification_permissions(web_context, allowed.get(), nullptr);
  }

  bool create_window() {
    const auto& desc = context_->window;
    window_ = gtk_application_window_new(app_.get());
    if (!window_) return fail("cannot create the window");
    // Clearing window_ on destroy keeps activate() from presenting a widget that no longer exists.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkWebKitBackend*>(self)->window_ = nullptr;
                     }),
                     this);
    auto* window = GTK_WINDOW(window_);
    gtk_widget_set_name(window_, desc.label.c_str());
    gtk_window_set_title(window, desc.title.c_str());
    // The default size is only the initial inner size. The zeroed geometry hint applies just its
    // minimum fields, because only GDK_HINT_MIN_SIZE is passed.
    gtk_window_set_default_size(window, desc.inner_size.width, desc.inner_size.height);
    GdkGeometry geometry{};
    geometry.min_width = desc.minimum_inner_size.width;
    geometry.min_height = desc.minimum_inner_size.height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, desc.resizable);
    gtk_window_set_decorated(window, desc.decorated);
    // Without the centred flag, the window manager chooses the position.
    if (desc.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_icon(window);

    // adopt releases this reference at the end of the function; the view is constructed with the
    // settings as a property.
    const auto settings = adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), desc.scripting);
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_webrtc(settings.get(), TRUE);
    // Scripting follows the descriptor, media capture and WebRTC are always on, and the developer
    // tools are always off.
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // A floating widget until the window takes it.
    auto* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "settings", settings.get(), nullptr);
    if (!view) return fail("cannot create the web view");
    // Non-owning: the view's reference passes to the window at gtk_container_add below.
    web_view_ = WEBKIT_WEB_VIEW(view);
    // The window keeps its product title: the view's "title" is never bound to
    // it. WebKitGTK has no built-in zoom shortcuts, so none need removing; the
    // zoom level stays at 1.
    webkit_web_view_set_zoom_level(web_view_, 1.0);
    // The handler returns TRUE, so WebKit's default handling never runs and PendingPermission
    // alone answers the request.
    g_signal_connect(web_view_, "permission-request", G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* r, gpointer self) {
                       return static_cast<GtkWebKitBackend*>(self)->on_permission(v, r);
                     }),
                     this);
    // Answers navigator.permissions.query() with the same decision that a real request of that
    // kind would get.
    g_signal_connect(web_view_, "query-permission-state",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* q, gpointer self) {
                       return static_cast<GtkWebKitBackend*>(self)->on_permission_query(q);
                     }),
                     this);
    // The container sinks the view's floating reference, so the window owns the view from here on.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    // The load starts before the window is shown; both happen only after every signal is
    // connected.
    webkit_web_view_load_uri(web_view_, desc.content_address.c_str());
    gtk_widget_show_all(window_);
    return true;
  }

  // A decode failure only logs a warning and leaves the window without an icon; it never fails the
  // start-up.
  void set_icon(GtkWindow* window) {
    const auto png = context_->icon.png;
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* raw_error = nullptr;
    // close runs only after a successful write. raw_error is filled by whichever call failed, and
    // it stays null when the loader itself could not be created.
    const bool loaded = loader && gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error) &&
                        gdk_pixbuf_loader_close(loader.get(), &raw_error);
    // Wrapping the error here frees it on every path, including the success path where it is null.
    g_error_ptr error(raw_error);
    if (!loaded) {
      log::write(log::Level::warning, std::string("window icon not decoded: ") + (error ? error->message : "no loader"));
      return;
    }
    // The pixbuf is borrowed from the loader, so no unref is added here.
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader.get()));
  }

  // The origin is taken from the view's current address, not from the requester. A view with no
  // address yet passes an empty string to origin_of, which gives an empty origin.
  gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request) {
    PendingPermission pending(request);
    const char* uri = webkit_web_view_get_uri(view);
    const auto kinds = kinds_of(request);
    // Only Decision::grant allows the request. Any other decision leaves the denial to
    // PendingPermission's destructor when this function returns.
    if (decide_permission(context_->permissions, origin_of(uri ? uri : ""), kinds) == Decision::grant) pending.grant();
    return TRUE;
  }

  // navigator.permissions.query() reports what a request would get: granted
  // or denied, never "prompt", since nobody is ever prompted.
  gboolean on_permission_query(WebKitPermissionStateQuery* query) {
    // The security origin is serialised and then normalised by origin_of, so it is compared in the
    // same form as in on_permission. A null string becomes an empty origin.
    const g_string_ptr origin(webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query)));
    // A one-element array gives decide_permission the same kind of range that kinds_of supplies; a
    // name that is not recognised maps through permission_from_name.
    const Permission kind[] = {permission_from_name(webkit_permission_state_query_get_name(query))};
    const auto decision = decide_permission(context_->permissions, origin_of(origin ? origin.get() : ""), kind);
    webkit_permission_state_query_finish(
        query, decision == Decision::grant ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto response = serve_asset(*context_->assets, request_path_of(uri ? uri : ""));
    if (!response) {
      // The lookup failure reaches WebKit as a GIO not-found error carrying serve_asset's message.
      g_error_ptr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().c_str()));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    auto& body = response.value().body;
    // The size is read before the body is moved out below; it is reused for both the stream length
    // and Content-Length.
    const auto size = static_cast<gint64>(body.size());
    // The bytes object takes over the decompressed buffer and hands it back
    // for destruction when WebKit has read it.
    auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(body));
    // Pointer and length are taken before release(), which leaves `owned` empty.
    auto* data = owned->data();
    const auto length = owned->size();
    // The free function rebuilds a unique_ptr so the vector is deleted when the last GBytes
    // reference drops. bytes drops only this function's reference; the stream holds its own.
    g_bytes_ptr bytes(g_bytes_new_with_free_func(
        data, length, +[](gpointer p) { std::unique_ptr<std::vector<std::uint8_t>>(static_cast<std::vector<std::uint8_t>*>(p)); },
        owned.release()));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    // The response declares the full body size as its stream length.
    auto reply = adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(reply.get(), 200, "OK");
    const auto& type = response.value().content_type;
    webkit_uri_scheme_response_set_content_type(reply.get(), type.c_str());
    // Without an explicit header, fetch() in the page sees no Content-Type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    // Content-Length matches the buffer handed to the stream, so fetch() sees a complete, typed
    // response.
    soup_message_headers_set_content_length(headers, size);
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
  }

  // Records the message for run() and returns false, so that callers can write `return fail(...)`.
  bool fail(std::string message) {
    failure_ = std::move(message);
    return false;
  }

  const AppContext* context_ = nullptr;
  g_object_ptr<GtkApplication> app_;
  // The owning references are released explicitly in run() once the loop has ended.
  g_object_ptr<WebKitWebContext> web_context_;
  GtkWidget* window_ = nullptr;       // owned by GTK once shown
  WebKitWebView* web_view_ = nullptr;  // owned by the window
  std::string failure_;
};

}  // namespace

// Each call returns a fresh backend that holds no state until run() is called.
std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkWebKitBackend>(); }

}  // namespace qv::platform
