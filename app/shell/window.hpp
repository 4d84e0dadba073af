#pragma once
// The desktop window: one GTK window of the application context's size and title holding one
// web view that shows the front end from the scheme "tessaran://app/". The page calls commands
// and dialogs through the message handler "tessaran" and receives events through
// window.__tessaranEvent(name, payload). The window is one more transport over the back end:
// it knows only the two functions below (run a command, listen to events) and the folders, never
// the commands themselves.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/shell/app_context.hpp"

namespace tq::app {

/// One command's argument as the page sent it: JSON text of the argument object, or raw bytes
/// (an ArrayBuffer or typed array).
using PagePayload = std::variant<std::string, std::vector<std::uint8_t>>;
/// Answers one command once, from any thread: ok with the reply's JSON, or the rejection's JSON.
using PageResolver = std::function<void(bool ok, std::string json)>;
/// Called for every event, on the thread that emitted it.
using PageListener = std::function<void(const std::string& event, const std::string& json)>;

struct WindowBackend {
  /// Runs one command; called on the GTK main thread.
  std::function<void(std::string name, PagePayload payload, PageResolver resolve)> invoke;
  /// Subscribes to the back end's events; returns what unsubscribes. May be empty.
  std::function<std::function<void()>(PageListener)> listen;
  /// The application-data folder: the page's local storage lives below its "webview" folder.
  std::filesystem::path data_dir;
  /// The cache folder: thumbnails in "thumbs" (the only files the page may show), the web
  /// view's own cache in "webview".
  std::filesystem::path cache_dir;
  /// Opens a URL with the desktop's handler; empty: the system opener.
  std::function<std::expected<void, std::string>(const std::string& uri)> open_external;
  /// Called on a thread of the window's own when SIGTERM or SIGINT arrives, also while a command
  /// holds the main thread (it should tell that command to stop); the window then closes and the
  /// main loop ends as soon as the main thread is back in it. May be empty.
  std::function<void()> stop;
};

class App;

/// Opens the window, loads the page and runs the GTK main loop until the window is closed or
/// SIGTERM or SIGINT arrives (`stop` is called, then the window closes; the signals are caught
/// from here on, stop_signals.hpp). 0 after a normal close; 1 when GTK cannot start (no display),
/// with a line on stderr.
int run_window(WindowBackend backend, const AppContext& context);

/// The window's side of the application: its commands (invoked on the GTK main thread, which is
/// then the UI thread), its events and its folders. `app` must outlive the window.
WindowBackend window_backend(App& app);

/// run_window over the application.
int run_window(App& app, const AppContext& context);

/// The web view's version, "2.50.6", for system_info.
std::string webview_version();

}  // namespace tq::app
