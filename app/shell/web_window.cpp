/*
 * Shows the front end in one GTK window with a WebKit view until the window is closed or a stop
 * signal comes. run_window sets up the loop, the StopWatcher and the WebWindow, whose callbacks
 * share one WindowState. Page requests enter through serve_scheme, which answers from the built-in
 * assets or the thumbnail folder; navigation is sorted by classify_navigation; back-end events
 * reach the page by way of post_to_main. Other threads touch no widget themselves but add idle
 * sources to the main context.
 */
#include "app/shell/web_window.hpp"

#include <fmt/format.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>

#include "app/shell/asset_scope.hpp"
#include "app/shell/embedded_frontend.hpp"
#include "app/shell/stop_signals.hpp"
#include "app/shell/window_state.hpp"

namespace tq::app {
namespace {

// One answer of the scheme handler.
struct SchemeAnswer {
  int status = 200;
  std::string mime;
  GBytes* body = nullptr;  // owned
};

SchemeAnswer text_answer(int status, std::string_view text) {
  return {status, "text/plain", g_bytes_new(text.data(), text.size())};
}

const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Service Unavailable";
  }
}

// The file is read from the path resolve_asset_path returned, not from the one the page sent.
// g_bytes_new_take then owns contents, so it is not freed here.
SchemeAnswer answer_asset(const WindowState& state, const char* query) {
  const auto requested = query_value(query ? query : "", "path");
  if (!requested) return text_answer(403, "asset path missing or malformed");
  const auto real = resolve_asset_path(*requested, state.thumbs_dir);
  if (!real) {
    return real.error() == AssetRefusal::NotFound ? text_answer(404, "no such thumbnail")
                                                  : text_answer(403, "path outside the thumbnail folder");
  }
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(real->c_str(), &contents, &length, nullptr)) {
    return text_answer(404, "thumbnail unreadable");
  }
  return {200, std::string(mime_for_path(real->native())), g_bytes_new_take(contents, length)};
}

SchemeAnswer answer(const WindowState& state, const char* uri_text) {
  // The flags keep percent escapes in place, so percent_decode is the only decoding of the path:
  // "%2541" becomes "%41". Without them GUri would decode first and the second pass would give
  // "A".
  GUri* uri = g_uri_parse(uri_text, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY),
                          nullptr);
  if (!uri) return text_answer(404, "malformed address");
  SchemeAnswer out;
  const char* host = g_uri_get_host(uri);
  const auto path = percent_decode(g_uri_get_path(uri));
  if (!host || std::string_view(host) != "app" || !path) {
    out = text_answer(404, "not found");
  } else if (*path == "/asset") {
    out = answer_asset(state, g_uri_get_query(uri));
  } else if (auto file = state.context.assets ? state.context.assets(*path) : std::nullopt) {
    // g_bytes_new_static neither copies nor frees: the bytes must outlive both file and the
    // response stream.
    const auto bytes = file->bytes();
    out = {200, std::string(file->mime), g_bytes_new_static(bytes.data(), bytes.size())};
  } else {
    out = text_answer(404, "not found");
  }
  g_uri_unref(uri);
  return out;
}

// Every answer, errors included, carries the content-security policy.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  // The strong reference lasts to the end of the function, as the state is used again for the
  // policy below. Once the state is gone, the page gets a 503 and a policy that blocks loading.
  const auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock();
  SchemeAnswer a = state ? answer(*state, webkit_uri_scheme_request_get_uri(request))
                         : text_answer(503, "the window is closing");
  GInputStream* stream = g_memory_input_stream_new_from_bytes(a.body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(a.body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), reason_of(a.status));
  webkit_uri_scheme_response_set_content_type(response, a.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string csp = state ? state->context.content_security_policy : "default-src 'none'";
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Content-Type", a.mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The stream holds its own reference to the bytes, so these calls release only what this
  // function took.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(a.body);
}

const char* uri_of_action(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

void open_link(const WindowState& state, const std::string& uri) {
  if (auto opened = open_outside(state, uri); !opened) {
    fmt::print(stderr, "tessaran: cannot open {}: {}\n", uri, opened.error());
  }
}

// Only the application's own pages load in the view; links of the external schemes go to the
// desktop's handler; everything else (other origins, downloads) is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  // Handled first because uri_of_action casts to a navigation decision, which a response decision
  // is not. Ignoring a type the view cannot show also keeps it from becoming a download.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  const std::string uri = uri_of_action(decision);
  switch (classify_navigation(uri, state.context.opener_schemes)) {
    case Navigation::Allow:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);  // one window only
      }
      return TRUE;
    case Navigation::External:
      open_link(state, uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case Navigation::Refuse:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
  return FALSE;
}

// window.open: never a second window; an external address goes to the desktop's handler.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (classify_navigation(uri, state.context.opener_schemes) == Navigation::External) open_link(state, uri);
  // Without a returned view WebKit opens nothing, and window.open gives the page null.
  return nullptr;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  // Cleared first, so that a job of post_to_main that runs later finds no view and does nothing.
  state.window = nullptr;
  state.view = nullptr;
  if (state.drag.leave_source) g_source_remove(std::exchange(state.drag.leave_source, 0));
  if (auto closed = std::exchange(state.closed, nullptr)) closed();
}

/// Hears SIGTERM and SIGINT on a thread of its own, since a command may hold the main thread for
/// a while: calls `stop` there (which tells the long work to stop), then ends the main loop, which
/// the main thread sees as soon as it is back in it. The loop is ended from inside it, by a source
/// of the main context: a stop may come before the main thread has entered the loop (while the
/// window opens), and g_main_loop_run would start afresh a loop told to quit before it ran.
class StopWatcher {
 public:
  // wake_ is set before the thread that reads it starts.
  StopWatcher(GMainLoop* loop, std::function<void()> stop) : wake_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this, loop, stop = std::move(stop)] {
      // False when the destructor wrote to wake_: an ordinary close calls no stop.
      if (!wait_for_stop_signal(wake_)) return;
      if (stop) stop();
      // g_idle_add_full may be called from any thread. The source holds its own reference to the
      // loop, dropped by the notify function, so the loop still exists if the source goes after
      // run_window has released it.
      g_idle_add_full(
          G_PRIORITY_HIGH,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          g_main_loop_ref(loop), [](gpointer l) { g_main_loop_unref(static_cast<GMainLoop*>(l)); });
    });
  }
  // The write ends the poll in wait_for_stop_signal; join then waits, also for a stop call still
  // running, and only after it may the descriptor be closed.
  ~StopWatcher() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
  }
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

 private:
  int wake_ = -1;
  std::thread thread_;
};

// The first pixbuf only points at the context's pixels; the copy owns its own, so the icon stays
// valid after the context. A row takes kIconSide * 4 bytes because each pixel has four 8-bit
// channels.
void set_icon(GtkWindow* window, const AppContext& context) {
  GdkPixbuf* borrowed = gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide,
                                                 kIconSide, kIconSide * 4, nullptr, nullptr);
  GdkPixbuf* icon = gdk_pixbuf_copy(borrowed);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  g_object_unref(borrowed);
}

}  // namespace

// Callable from any thread. GLib runs sources of equal priority in the order they were added, so
// events keep their order. The state can live on after the window is closed, hence the test of the
// view. The notify function deletes the job whether or not its work ran.
void post_to_main(std::weak_ptr<WindowState> state, std::function<void(WindowState&)> work) {
  struct Job {
    std::weak_ptr<WindowState> state;
    std::function<void(WindowState&)> work;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (auto s = job->state.lock(); s && s->view) job->work(*s);
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(state), std::move(work)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

// The web context and its scheme handler must exist before the view, which is built from them; the
// back end's events come last, when there is a view to send them to.
WebWindow::WebWindow(WindowBackend backend, const AppContext& context)
    : state_(std::make_shared<WindowState>()), decompress_(&decompress_embedded_files) {
  auto& s = *state_;
  s.backend = std::move(backend);
  s.context = context;
  // Read from s.backend, since the parameter has been moved from.
  s.thumbs_dir = s.backend.cache_dir / "thumbs";

  const std::string data_dir = (s.backend.data_dir / "webview").string();
  const std::string cache_dir = (s.backend.cache_dir / "webview").string();
  // Without an application-data folder nothing of the page outlives the run.
  WebKitWebsiteDataManager* data =
      s.backend.data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                            cache_dir.c_str(), nullptr);
  s.web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The handler gets a weak pointer, freed by the notify function, because the web context may
  // outlive this object and a request may still come in then.
  webkit_web_context_register_uri_scheme(
      s.web_context, scheme.c_str(), &serve_scheme, new std::weak_ptr<WindowState>(state_),
      [](gpointer p) { delete static_cast<std::weak_ptr<WindowState>*>(p); });

  WebKitSettings* settings = webkit_settings_new();
  // window.open reaches the navigation policy, which opens no window: external links go to the
  // desktop's handler, everything else is refused.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Only the first character counts: "1" turns it on, "0" or an unset variable leaves it off.
  if (const char* console = std::getenv("TESSARAN_WEBVIEW_CONSOLE"); console && *console == '1') {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  // This reference is kept until the destructor, which disconnects handlers from the manager after
  // the window is destroyed.
  s.content = webkit_user_content_manager_new();
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context, "user-content-manager",
                                        s.content, "settings", settings, nullptr));
  g_object_unref(settings);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(s.window);
  gtk_window_set_title(window, s.context.window.title.c_str());
  gtk_window_set_role(window, s.context.window.label.c_str());
  gtk_window_set_default_size(window, s.context.window.width, s.context.window.height);
  set_icon(window, s.context);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));

  g_signal_connect(s.window, "destroy", G_CALLBACK(on_destroy), &s);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create), &s);
  g_signal_connect(s.view, "script-dialog", G_CALLBACK(on_script_dialog), &s);
  connect_bridge(state_);
  connect_drops(s);

  if (s.backend.listen) {
    s.unlisten = s.backend.listen([weak = std::weak_ptr<WindowState>(state_)](const std::string& event,
                                                                              const std::string& json) {
      // The listener runs on the emitting thread, so the strings are copied into the job and sent
      // from the main thread.
      post_to_main(weak, [event, json](WindowState& st) { send_event(st, event, json); });
    });
  }
}

// Unsubscribes before anything is torn down, and empties closed so that destroying the window here
// is not reported as a close. gtk_widget_destroy runs on_destroy, which clears window and view;
// after an earlier close window is already null and this is skipped. Handlers carrying the raw
// state pointer go before the state does.
WebWindow::~WebWindow() {
  auto& s = *state_;
  if (auto unlisten = std::exchange(s.unlisten, nullptr)) unlisten();
  s.closed = nullptr;
  if (s.window) gtk_widget_destroy(s.window);
  g_signal_handlers_disconnect_by_data(s.content, &s);
  g_object_unref(s.content);
  g_object_unref(s.web_context);
}

void WebWindow::show() {
  gtk_widget_show_all(state_->window);
  load("");
}

void WebWindow::load(std::string_view path_and_query) {
  // The slash is added here, so the argument starts without one: "?probe" becomes "/?probe" after
  // the origin.
  webkit_web_view_load_uri(state_->view, fmt::format("{}/{}", kAppOrigin, path_and_query).c_str());
}

void WebWindow::on_closed(std::function<void()> closed) { state_->closed = std::move(closed); }

// Null once the window has been closed, as is web_view().
GtkWindow* WebWindow::gtk_window() const { return state_->window ? GTK_WINDOW(state_->window) : nullptr; }

WebKitWebView* WebWindow::web_view() const { return state_->view; }

int run_window(WindowBackend backend, const AppContext& context) {
  (void)stop_signal_fd();  // caught from here on
  // Set before gtk_init_check, since GTK reads the program name as it starts.
  g_set_prgname(context.package_name.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    fmt::print(stderr, "tessaran: cannot open the window: no display\n");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  {
    // stop is moved out before the rest of backend goes to the window. Declared first, the watcher
    // is destroyed last, so it still listens during the window's teardown; both are gone before
    // the loop is released.
    const StopWatcher watcher(loop, std::move(backend.stop));
    WebWindow window(std::move(backend), context);
    window.on_closed([loop] { g_main_loop_quit(loop); });
    window.show();
    g_main_loop_run(loop);
  }
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace tq::app
