// Page-load figures of the built-in page in the desktop window (WebKitGTK under a private Xvfb,
// the page from the scheme "tessaran://app/" over the real application), the window's side of
// frontend/bench/page-load.mjs. Each repetition opens a fresh application (empty folders, so the
// terms come first) and a fresh window, loads the page until the terms dialog is in the document,
// then reloads it and waits for the dialog again. Counters per repetition: first_ms and reload_ms
// (from the navigation's start to the dialog), first_open_ms (from the window's start, which
// includes starting the web view's processes), first_asset_ms and reload_asset_ms (the page
// document's answer, from the start of its request to the end of its body, from the page's
// navigation timing: the page's resource timing keeps no entries for files of the window's own
// scheme), and first_handler_ms and reload_handler_ms (the application's own answer to the slowest
// file: from the request reaching the window's handler to the file's bytes handed to the web
// view), with that file's name as the label; the aggregates give their min / median / max. Goals:
// the dialog within 400 ms, no file over 20 ms.
//
//   build/bench/window_page_load/window_page_load_bench [--benchmark_repetitions=N]   (default 10)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/app_context.hpp"
#include "app/shell/web_window.hpp"
#include "app/shell/window.hpp"
#include "app/state/app.hpp"
#include "app/startup/setup.hpp"
#include "tests/app/shell/virtual_display.hpp"
#include "tests/app/shell/window_app_config.hpp"

namespace tq::app {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Notes in the page the moment the terms dialog enters the document, in ms since the page's
// time origin, and the epoch time of that origin; runs before the page's own scripts.
constexpr const char* kDialogWatch = R"js(
new MutationObserver((_, watch) => {
  if (!document.querySelector(".eula")) return;
  window.__tqDialog = { at: performance.now(), origin: performance.timeOrigin };
  watch.disconnect();
}).observe(document, { childList: true, subtree: true });
)js";

// The slowest file's answer in ms, read in the page once the dialog is there.
constexpr const char* kSlowestFile = R"js(
const files = performance.getEntriesByType("resource").concat(performance.getEntriesByType("navigation"));
return Math.max(0, ...files.filter((e) => !e.name.includes("/asset")).map((e) => e.responseEnd - (e.requestStart || e.startTime)));
)js";

// The application's own answer to each file the page asks for: from the request reaching the
// window's handler (which asks the assets) to the file's bytes handed over, in ms.
struct HandlerTimes {
  double slowest_ms = 0;
  std::string slowest;
};

AppContext timed(const AppContext& context, HandlerTimes& times) {
  AppContext out = context;
  out.assets = [inner = context.assets, &times](std::string_view path) -> std::optional<EmbeddedFile> {
    const auto asked = std::chrono::steady_clock::now();
    auto file = inner(path);
    if (!file) return file;
    file->bytes = [bytes = std::move(file->bytes), asked, name = std::string(path), &times] {
      const auto taken = bytes();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
      if (ms > times.slowest_ms) times = {ms, name};
      return taken;
    };
    return file;
  };
  return out;
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs `body` as an async function in the page; its result as JSON, nothing on an error or after
// a minute.
std::optional<std::string> run_in_page(WebKitWebView* view, const char* body) {
  struct Result {
    bool done = false;
    std::optional<std::string> json;
  };
  auto result = std::make_shared<Result>();
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Result>> r(static_cast<std::shared_ptr<Result>*>(data));
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, nullptr)) {
          char* json = jsc_value_to_json(v, 0);
          if (json) (*r)->json = json;
          g_free(json);
          g_object_unref(v);
        }
        (*r)->done = true;
      },
      new std::shared_ptr<Result>(result));
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!result->done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  return result->json;
}

struct Load {
  double to_dialog_ms = 0;   // from the navigation's start (the page's time origin)
  double from_call_ms = 0;   // from the call that loads (for the first load: the window's start)
  double slowest_file_ms = 0;
};

// Starts a load and waits (spinning the main loop) until the new page has noted the dialog.
std::optional<Load> load_until_dialog(WebKitWebView* view, const std::function<void()>& go) {
  const double t0 = epoch_ms();
  go();
  // Only the page this load made counts, not the one it replaces.
  const std::string noted = fmt::format(
      "const d = window.__tqDialog; return d && d.origin >= {} ? [d.at, d.origin + d.at] : null;", t0 - 1);
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    const auto at = run_in_page(view, noted.c_str());
    if (at && at->starts_with('[')) {
      const auto comma = at->find(',');
      const auto slowest = run_in_page(view, kSlowestFile);
      return Load{std::stod(at->substr(1, comma - 1)), std::stod(at->substr(comma + 1)) - t0,
                  slowest ? std::stod(*slowest) : 0};
    }
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

void BM_WindowPageLoad(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("tq-window-load-" + std::to_string(getpid()));
  const AppContext context = build_app_context();
  if (!context.assets("/index.html")) return state.SkipWithError("the front end is not embedded");
  for (auto _ : state) {
    auto app = setup_app(tq::testing::window_app_config(root));
    if (!app) return state.SkipWithError(app.error().c_str());
    std::optional<Load> first;
    std::optional<Load> again;
    HandlerTimes files;
    HandlerTimes first_files;
    {
      WebWindow window(window_backend(**app), timed(context, files));
      WebKitWebView* view = window.web_view();
      WebKitUserScript* watch = webkit_user_script_new(kDialogWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), watch);
      webkit_user_script_unref(watch);
      first = load_until_dialog(view, [&] { window.show(); });
      first_files = std::exchange(files, {});
      if (first) again = load_until_dialog(view, [&] { webkit_web_view_reload(view); });
    }
    app->reset();
    if (!first || !again) return state.SkipWithError("the terms dialog did not show within a minute");
    state.SetIterationTime(first->to_dialog_ms / 1000);
    state.counters["first_ms"] = first->to_dialog_ms;
    state.counters["first_open_ms"] = first->from_call_ms;
    state.counters["first_asset_ms"] = first->slowest_file_ms;
    state.counters["reload_ms"] = again->to_dialog_ms;
    state.counters["reload_asset_ms"] = again->slowest_file_ms;
    state.counters["first_handler_ms"] = first_files.slowest_ms;
    state.counters["reload_handler_ms"] = files.slowest_ms;
    state.SetLabel(first_files.slowest);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

double least(const std::vector<double>& v) { return *std::ranges::min_element(v); }
double most(const std::vector<double>& v) { return *std::ranges::max_element(v); }

}  // namespace
}  // namespace tq::app

int main(int argc, char** argv) {
  // Ten repetitions unless the command line asks for another number (a smoke run: one).
  const bool counted = std::any_of(argv + 1, argv + argc, [](const char* a) {
    return std::string_view(a).starts_with("--benchmark_repetitions");
  });
  std::string repetitions = std::getenv("TQ_BENCH_SMOKE") != nullptr ? "--benchmark_repetitions=1" : "--benchmark_repetitions=10";
  std::vector<char*> args(static_cast<std::size_t>(argc) + 1, nullptr);
  std::copy(argv, argv + argc, args.begin());
  int count = argc;
  if (!counted) args[static_cast<std::size_t>(count++)] = repetitions.data();
  benchmark::RegisterBenchmark("BM_WindowPageLoad", tq::app::BM_WindowPageLoad)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->ComputeStatistics("min", tq::app::least)
      ->ComputeStatistics("max", tq::app::most);
  benchmark::Initialize(&count, args.data());
  const auto home = std::filesystem::temp_directory_path() / ("tq-window-load-home-" + std::to_string(getpid()));
  tq::testing::VirtualDisplay display;
  if (!tq::testing::start_gtk_for_webkit(display, home)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
