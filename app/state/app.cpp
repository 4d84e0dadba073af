/*
 * Carries a command from its name and payload to its answer. `invoke` looks the entry up, parses a
 * text payload into shared arguments and runs the entry on the calling thread or on the runtime; a
 * body passed to `run_blocking` goes to the blocking pool instead. An exception escaping either
 * way ends in `fail_task`, which turns it into a rejection carrying the task's number. Copies of
 * an Answer share one flag, so the first answer wins whichever copy gives it.
 */
#include "app/state/app.hpp"

#include <fmt/format.h>

#include <atomic>
#include <source_location>

#include "app/state/command_binding.hpp"
#include "app/state/panic.hpp"
#include "core/json/json.hpp"
#include "core/json/messages.hpp"

namespace tq::app {

struct Answer::Once {
  Resolver resolve;
  std::atomic<bool> answered{false};
  void send(bool ok, std::string json) {
    // The exchange lets one caller through even when two threads answer at the same moment.
    if (!answered.exchange(true)) resolve(ok, std::move(json));
  }
};

Answer::Answer(Resolver resolver) : once_(std::make_shared<Once>()) { once_->resolve = std::move(resolver); }

void Answer::ok(std::string json) const { once_->send(true, std::move(json)); }

void Answer::reject(std::string_view text) const { once_->send(false, json::to_compact(std::string(text))); }

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string not_implemented_text(std::string_view name) { return fmt::format("not implemented yet: {}", name); }

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                     field, command);
}

namespace {

/// The invocation's arguments, kept alive for an asynchronous command.
struct Arguments {
  json::Value value;
  bool raw_bytes = false;
};

}  // namespace

std::string task_panicked_text(std::uint64_t task_id, const std::optional<std::string>& message) {
  // Asks whether a message is absent, not whether it is empty: task 7 with an empty text still
  // gives `task 7 panicked with message ""`.
  if (!message) return fmt::format("task {} panicked", task_id);
  return fmt::format("task {} panicked with message {}", task_id, json::msg::debug_quoted(*message));
}

App::App(AppConfig config, CommandTable commands)
    : config_(std::move(config)), runtime_(std::make_unique<Runtime>()) {
  // The key views the name's static storage, so moving the entry in the same call leaves it valid.
  // Of two entries with one name the later stays.
  for (auto& c : commands) commands_.insert_or_assign(c.name, std::move(c));
}

// The pools finish while runtime_ still points at them: a task still running during a stop may
// hand its body to the blocking pool through run_blocking.
App::~App() { runtime_->finish(); }

std::filesystem::path App::thumbs_dir() const {
  // Without the check an empty cache folder would give the relative path "thumbs", under the
  // working directory.
  return config_.cache_dir.empty() ? std::filesystem::path{} : config_.cache_dir / "thumbs";
}

void App::fail_task(const Answer& answer, const std::exception_ptr& e, std::uint64_t task_id) {
  bool hooked = false;
  const PanicInfo info = panic_of(e, std::source_location::current(), hooked);
  if (!hooked) run_panic_hook(info);
  answer.reject(task_panicked_text(task_id, info.message));
}

void App::run_blocking(const Answer& answer, std::function<void()> body) {
  const std::uint64_t id = runtime_->next_task_id();
  runtime_->spawn_blocking([this, answer, id, body = std::move(body)] {
    try {
      body();
    } catch (...) {
      fail_task(answer, std::current_exception(), id);
    }
  });
}

void App::invoke(std::string name, Payload payload, Resolver resolve) {
  const Answer answer(std::move(resolve));
  const auto it = commands_.find(name);
  if (it == commands_.end()) {
    answer.reject(command_not_found_text(name));
    return;
  }
  const CommandEntry& entry = it->second;
  auto args = std::make_shared<Arguments>();
  if (auto* text = std::get_if<std::string>(&payload)) {
    auto parsed = json::parse(*text);
    if (!parsed) {
      answer.reject(fmt::format("invalid JSON payload for command {}: {}", entry.name, parsed.error().text()));
      return;
    }
    args->value = std::move(*parsed);
  } else {
    args->raw_bytes = true;
  }
  const std::uint64_t id = runtime_->next_task_id();
  // `entry` can be held by reference: commands_ is filled in the constructor only, and the
  // destructor finishes the pools before the members go.
  auto run = [this, &entry, args, answer, id] {
    try {
      entry.run(*this, json::Invocation{entry.name, &args->value, args->raw_bytes}, answer);
    } catch (...) {
      fail_task(answer, std::current_exception(), id);
    }
  };
  if (entry.route == Route::Sync) {
    // Synchronous commands share the closure's catch, so their exceptions become rejections too
    // and do not reach the caller of `invoke`.
    run();
  } else {
    runtime_->spawn(std::move(run));
  }
}

}  // namespace tq::app
