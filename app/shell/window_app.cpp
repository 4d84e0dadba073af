// The window as a transport of the application: the page's commands go to App::invoke, the
// application's events to the page.

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "app/shell/window.hpp"
#include "app/state/app.hpp"

namespace tq::app {

// The callbacks hold a reference to `app`, so it must outlive the returned backend and each stop
// function that `listen` has handed out. `open_external` is not set here; open_outside falls back
// to open_uri when it is empty.
WindowBackend window_backend(App& app) {
  WindowBackend backend;
  backend.invoke = [&app](std::string name, PagePayload payload, PageResolver resolve) {
    Payload p = std::holds_alternative<std::string>(payload)
                    ? Payload{std::get<std::string>(std::move(payload))}
                    : Payload{RawBytes{std::get<std::vector<std::uint8_t>>(std::move(payload))}};
    app.invoke(std::move(name), std::move(p), std::move(resolve));
  };
  backend.listen = [&app](PageListener listener) -> std::function<void()> {
    const int id = app.events().subscribe(std::move(listener));
    // The id is all that is needed to end the subscription. The caller has to run this function,
    // since dropping it unsubscribes nothing.
    return [&app, id] { app.events().unsubscribe(id); };
  };
  backend.data_dir = app.data_dir();
  backend.cache_dir = app.cache_dir();
  backend.stop = [&app] { app.request_stop(); };
  return backend;
}

int run_window(App& app, const AppContext& context) { return run_window(window_backend(app), context); }

// Asks the WebKitGTK library loaded at run time, not the headers used for the build.
std::string webview_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace tq::app
