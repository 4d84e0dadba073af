#pragma once
// What the parts of the window share (web_window.cpp, window_bridge.cpp, window_dialogs.cpp,
// window_drops.cpp). Lives on the GTK main thread only; other threads reach it through
// post_to_main, which drops the work once the window is gone.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/window.hpp"
#include "app/shell/window_messages.hpp"

namespace tq::app {

struct DragState {
  bool active = false;        // an outside file drag is over the view
  bool requested = false;     // the paths were asked for
  bool entered_sent = false;  // "enter" went to the page (its paths are known)
  bool drop_pending = false;  // dropped before the paths arrived
  guint leave_source = 0;     // the deferred "leave"
  std::vector<std::string> paths;
  int x = 0;
  int y = 0;
};

struct WindowState {
  WindowBackend backend;
  AppContext context;
  std::filesystem::path thumbs_dir;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;  // null once the window is destroyed
  GtkWidget* window = nullptr;
  std::function<void()> unlisten;
  std::function<void()> closed;
  DragState drag;
};

/// Runs `work` on the GTK main loop, in the order of posting, unless the window is gone by then.
void post_to_main(std::weak_ptr<WindowState> state, std::function<void(WindowState&)> work);

/// Delivers one event to the page: window.__tessaranEvent(name, payload).
void send_event(WindowState& state, std::string_view name, std::string_view payload_json);

/// The message handler "tessaran": commands, dialogs and the opener.
void connect_bridge(const std::shared_ptr<WindowState>& state);

/// Outside file drags become "drag-drop" events.
void connect_drops(WindowState& state);

/// Shows a native dialog; `done` gets the answer's JSON on the main thread.
void show_dialog(const std::shared_ptr<WindowState>& state, DialogKind kind, DialogOptions options,
                 std::function<void(std::string json)> done);

/// The page's alert and confirm as native dialogs; TRUE when handled.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer state);

/// Opens a URI with the backend's opener, else the desktop's default handler.
std::expected<void, std::string> open_outside(const WindowState& state, const std::string& uri);

}  // namespace tq::app
