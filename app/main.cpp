// tessaran: the desktop back end.
//   tessaran --serve-http 127.0.0.1:PORT [--frontend-dir DIR]
//     serves the page and the commands over HTTP on the loopback address (port 0: a free one) and
//     prints "tessaran: serving http://127.0.0.1:<port>/?token=<token>" once; the token is random
//     per run, or $TESSARAN_HTTP_TOKEN.
//   tessaran   without a flag: the desktop window (WebKitGTK) showing the embedded front end.
// A stop (SIGINT, SIGTERM, or the window closed) cancels the exports, batches and nests under way
// and ends the outside programs' whole process groups (SIGTERM, SIGKILL 0.25 s later); whatever
// has not ended 1 s after the stop is left behind: the groups are killed, the temporary files and
// folders removed, and the process ends. The outside programs also die when this process is
// killed (process/child_process.hpp), and the next start removes the temporary folders they left.
// Exit codes: 0 after a normal end, 2 for a bad command line, 101 when start-up panics.

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "app/shell/app_context.hpp"
#include "app/shell/http_checks.hpp"
#include "app/shell/http_transport.hpp"
#include "app/shell/stop_signals.hpp"
#include "app/shell/window.hpp"
#include "app/startup/setup.hpp"
#include "app/state/crash_log.hpp"
#include "core/files/fd.hpp"
#include "core/files/file_set.hpp"

namespace tq::app {
namespace {

constexpr int kPanicExit = 101;
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;
/// How long the orderly end may take after SIGTERM or SIGINT.
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
/// How long the outside programs get to end on SIGTERM before their groups are killed.
constexpr auto kChildGrace = std::chrono::milliseconds(250);

struct CommandLine {
  bool window = true;
  std::string serve_http;
  std::filesystem::path frontend_dir;
};

std::optional<CommandLine> parse_command_line(int argc, char** argv) {
  CommandLine cl;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--serve-http" && i + 1 < args.size()) {
      cl.window = false;
      cl.serve_http = args[++i];
    } else if (args[i] == "--frontend-dir" && i + 1 < args.size()) {
      cl.frontend_dir = args[++i];
    } else {
      return std::nullopt;
    }
  }
  if (cl.window && !cl.frontend_dir.empty()) return std::nullopt;  // --frontend-dir serves over HTTP only
  return cl;
}

struct Configuration {
  AppConfig config;
  AppContext context;  // the window's: identity, size, policy, embedded front end
};

/// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it. A panic
/// there has written its crash-log entry on that thread; the process then ends at once with 101.
Configuration build_config_on_its_thread() {
  struct Job {
    Configuration built;
    bool panicked = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread{};
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->built.config = AppConfig::from_environment();
          j->built.context = build_app_context();
        } catch (...) {
          bool hooked = false;
          const PanicInfo info = panic_of(std::current_exception(), std::source_location::current(), hooked);
          if (!hooked) run_panic_hook(info);
          j->panicked = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic(fmt::format("unable to create thread with 8MiB stack: {}", files::error_text(rc)));
  if (const int jr = pthread_join(thread, nullptr); jr != 0) panic(files::error_text(jr));
  if (job.panicked) {
    std::fputs("tessaran: building the application configuration panicked\n", stderr);
    std::_Exit(kPanicExit);
  }
  return std::move(job.built);
}

/// The end that a stop starts. From arm() on, the long work is asked to stop (it sees
/// App::cancel), the outside programs' groups are ended, and the work has kStopGrace to end. When
/// it has not (work that checks the request seldom), the groups are killed, their scratch paths
/// removed, the sets of files already being published finished, the temporary files of the
/// exports still writing removed, and the files sent over the HTTP transport (`uploads`, when
/// given), and the process ends at once; the stores are always whole on disk, as each save
/// replaces its file in one rename. Once the orderly end tells that the work has ended
/// (work_ended()), what is left is only this run's own cleanup (removing the uploads can take a
/// second a few gigabytes): it is not cut short, and nothing is said of work under way.
class StopGrace {
 public:
  /// Any thread; only the first call acts.
  void arm(App& app, std::shared_ptr<UploadFolder> uploads = nullptr) {
    if (!app.request_stop()) return;
    std::thread([state = state_, folders = app.export_folders(), children = app.children(),
                 uploads = std::move(uploads)] {
      {
        std::unique_lock lock(state->mutex);
        if (state->changed.wait_for(lock, kStopGrace, [&] { return state->work_ended; })) return;
        state->forced = true;
      }
      children->end_now();
      // Each folder's lock waits for a commit under way (a few seconds at most, the folders side
      // by side): a set being renamed is finished first.
      const std::vector<std::string> inUse = folders->list();
      files::remove_own_unpublished_files(std::vector<std::filesystem::path>(inUse.begin(), inUse.end()), folders->rules());
      if (uploads) uploads->remove();
      std::fputs("tessaran: ending without waiting for the work under way\n", stderr);
      std::_Exit(0);
    }).detach();
    app.children()->stop(kChildGrace);
  }
  /// The work has ended (the pools are finished): the forced end no longer comes, unless it has
  /// begun already.
  void work_ended() {
    std::lock_guard lock(state_->mutex);
    if (state_->forced) return;
    state_->work_ended = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool work_ended = false;
    bool forced = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// The window on the GTK main thread, which is the UI thread of the commands from here on. A stop
/// signal is heard on a thread of the window's own, also while a command holds the main thread.
int run_with_window() {
  Configuration built = build_config_on_its_thread();
  built.config.webview_version = &webview_version;
  auto app = setup_app(built.config);
  if (!app) panic("Failed to setup app: " + app.error());
  StopGrace grace;
  WindowBackend backend = window_backend(**app);
  backend.stop = [&app = **app, &grace] { grace.arm(app); };
  if (run_window(std::move(backend), built.context) != 0) {
    panic("running the application failed: the window could not open");
  }
  grace.arm(**app);
  (**app).runtime().finish();
  grace.work_ended();
  return 0;
}

int run(int argc, char** argv) {
  install_crash_log_hook();
  const auto cl = parse_command_line(argc, argv);
  if (!cl) {
    std::fputs("usage: tessaran [--serve-http 127.0.0.1:PORT [--frontend-dir DIR]]\n", stderr);
    return 2;
  }
  // Caught from here on; one thread waits for them (this one over HTTP, the window's own in the
  // window).
  (void)stop_signal_fd();
  if (cl->window) return run_with_window();
  const auto port = loopback_port(cl->serve_http);
  if (!port) {
    std::fprintf(stderr, "tessaran: --serve-http takes 127.0.0.1:PORT (only the loopback address), not %s\n",
                 cl->serve_http.c_str());
    return 2;
  }

  const AppConfig config = build_config_on_its_thread().config;
  auto app = setup_app(config);
  if (!app) panic("Failed to setup app: " + app.error());

  HttpOptions options;
  options.port = *port;
  const char* token = std::getenv("TESSARAN_HTTP_TOKEN");
  options.token = token != nullptr && *token != '\0' ? token : random_token();
  options.frontend_dir = cl->frontend_dir;
  options.embedded = &find_embedded_file;
  HttpTransport http(**app, options);
  if (auto started = http.start(); !started) panic("running the application failed: " + started.error());
  std::printf("tessaran: serving http://127.0.0.1:%u/?token=%s\n", static_cast<unsigned>(http.port()),
              http.token().c_str());
  std::fflush(stdout);

  wait_for_stop_signal();
  StopGrace grace;
  grace.arm(**app, http.uploads());
  http.end_serving();
  (**app).runtime().finish();
  grace.work_ended();
  return 0;  // the transport removes the uploads
}

}  // namespace
}  // namespace tq::app

int main(int argc, char** argv) {
  tq::app::tune_allocator();
  try {
    return tq::app::run(argc, argv);
  } catch (...) {
    bool hooked = false;
    const auto info = tq::app::panic_of(std::current_exception(), std::source_location::current(), hooked);
    if (!hooked) tq::app::run_panic_hook(info);
    return tq::app::kPanicExit;
  }
}
