#pragma once
// The GTK object behind run_window, for the window's own tests: they open it under a virtual
// display, drive the page and look at it. Everything else calls run_window (window.hpp).

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "app/shell/window.hpp"

namespace tq::app {

struct WindowState;

class WebWindow {
 public:
  /// Needs GTK initialised. Builds the window and its web view; shows nothing yet.
  WebWindow(WindowBackend backend, const AppContext& context);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  /// Presents the window and loads the page "tessaran://app/".
  void show();
  /// Loads "tessaran://app/" followed by `path_and_query` (e.g. "?probe").
  void load(std::string_view path_and_query);
  /// Called once, on the main thread, when the window has been closed.
  void on_closed(std::function<void()> closed);

  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

 private:
  std::shared_ptr<WindowState> state_;
  std::jthread decompress_;  // the built-in page made ready to serve as it is, beside start-up
};

}  // namespace tq::app
