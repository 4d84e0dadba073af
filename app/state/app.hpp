#pragma once
// The application object: the folders, the managed values, the runtime, the emitter and the
// command dispatcher. `invoke` is the one entry of every transport: it matches the command's
// name exactly, runs a synchronous command to its answer on the calling thread (the UI thread;
// one at a time) and starts an asynchronous one on the runtime, returning at once. Built by
// `setup_app` (app/startup/setup.hpp).

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/state/export_folders.hpp"
#include "app/state/folders.hpp"
#include "app/state/ipc.hpp"
#include "app/state/registry.hpp"
#include "app/state/runtime.hpp"
#include "core/job/cancel.hpp"
#include "core/json/args.hpp"
#include "core/process/child_registry.hpp"

namespace tq::json {
class Writer;
struct ShapeTable;
}  // namespace tq::json

namespace tq::app {

class App;

/// Answers one invocation; a second answer is dropped.
class Answer {
 public:
  explicit Answer(Resolver resolver);
  /// The reply's JSON text ("null" for no value).
  void ok(std::string json) const;
  /// The rejection's text, sent as a JSON string.
  void reject(std::string_view text) const;

 private:
  struct Once;
  std::shared_ptr<Once> once_;
};

enum class Route { Sync, Async };

/// One command: its name, its route and what runs it. `run` gets the invocation's arguments and
/// answers through `answer`: on the calling thread for a synchronous command, on a worker for an
/// asynchronous one (which hands its body to the blocking pool, command_binding.hpp). An exception
/// escaping `run` is a panic of the command.
struct CommandEntry {
  std::string_view name;  // static storage
  Route route = Route::Sync;
  std::function<void(App& app, const json::Invocation& inv, const Answer& answer)> run;
  /// Writes the members "args" (each argument's key, whether it may be left out, and its shape)
  /// and "reply" (the shape of the answer) of an object the caller opened (core/json/shape.hpp);
  /// for tools that check or write callers of the table. Empty for an entry made without a binding.
  std::function<void(json::Writer& w, json::ShapeTable& table)> shape;
};
using CommandTable = std::vector<CommandEntry>;

/// The rejection of a name that is no command.
std::string command_not_found_text(std::string_view name);
/// The rejection of a registered command whose body is not built yet.
std::string not_implemented_text(std::string_view name);
/// The rejection of a command whose task panicked: "task {} panicked with message {}" (the text
/// in double quotes, escaped), or "task {} panicked" when it carries none.
std::string task_panicked_text(std::uint64_t task_id, const std::optional<std::string>& message);

/// Shows the operator a file the back end made for them (the quote preview), given as a file URI;
/// an error is the viewer's text.
using FileViewer = std::function<std::expected<void, std::string>(const std::string& uri)>;

class App {
 public:
  App(AppConfig config, CommandTable commands);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// The invoke handler: answers `resolve` exactly once, from any thread.
  void invoke(std::string name, Payload payload, Resolver resolve);

  Emitter& events() { return events_; }
  StateRegistry& registry() { return registry_; }
  Runtime& runtime() { return *runtime_; }
  const AppConfig& config() const { return config_; }

  const std::filesystem::path& data_dir() const { return config_.data_dir; }
  const std::filesystem::path& cache_dir() const { return config_.cache_dir; }
  /// The thumbnails: cache_dir()/"thumbs" (empty when the cache folder is unknown).
  std::filesystem::path thumbs_dir() const;
  const std::filesystem::path& resources_dir() const { return config_.resources_dir; }
  const std::filesystem::path& temp_dir() const { return config_.temp_dir; }

  /// The viewer of files made for the operator: empty for the system's own viewer, which the
  /// command table then uses; a transport that serves a browser sets its own before it serves.
  const FileViewer& file_viewer() const { return file_viewer_; }
  void set_file_viewer(FileViewer viewer) { file_viewer_ = std::move(viewer); }

  /// Asks the long work (exports, batch exports, hot-folder jobs, nests) to stop early: the
  /// process is ending. Work that sees it ends with a failure that nobody is left to read. True
  /// for the first request only.
  bool request_stop() { return !stopping_.exchange(true); }
  /// The token of that request, for the long loops.
  job::Cancel cancel() const { return job::Cancel(&stopping_); }
  /// The outside programs under way (Ghostscript, the upscaler) and their scratch paths: ended and
  /// removed when the process stops (shared with whatever outlives the application at its end).
  const std::shared_ptr<process::ChildRegistry>& children() const { return children_; }
  /// The folders exports are writing into (shared with whatever outlives the application).
  const std::shared_ptr<ExportFolders>& export_folders() const { return export_folders_; }
  /// Registers an export into `folder` for as long as the returned use lives.
  ExportFolders::Use export_folder_use(std::string folder) const { return {export_folders_, std::move(folder)}; }

  /// The registered value of type T, or null (registry().get<T>()).
  template <class T>
  std::shared_ptr<T> state() const {
    return registry_.get<T>();
  }

  /// Runs `body` on the blocking pool as a task of its own; an exception escaping it is a panic
  /// of that task: one crash-log entry and the task-failure text as the rejection.
  void run_blocking(const Answer& answer, std::function<void()> body);

  /// Rejects `answer` with the task-failure text of the exception `e` (the panic hook runs for
  /// it unless it already has).
  void fail_task(const Answer& answer, const std::exception_ptr& e, std::uint64_t task_id);

 private:
  AppConfig config_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<ExportFolders> export_folders_ = std::make_shared<ExportFolders>();
  std::shared_ptr<process::ChildRegistry> children_ = std::make_shared<process::ChildRegistry>();
  Emitter events_;  // before the registry: managed values that emit (the order server) go first
  StateRegistry registry_;
  std::unordered_map<std::string_view, CommandEntry> commands_;
  FileViewer file_viewer_;
  std::unique_ptr<Runtime> runtime_;  // last: its pools finish before the rest goes
};

}  // namespace tq::app
